// Gives a real Mach-O file an embedded code signature of our choosing: a
// SuperBlob with a CodeDirectory (SHA-256 page hashes, an identifier and, when
// given, a team identifier) and, when given, an entitlements blob. Used where a
// test needs a signed executable with a team or application groups, which the
// linker's ad-hoc signature never has.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::test {

// The bytes of `machOBytes` carrying the new signature in place of any it had.
// A thin 64-bit little-endian Mach-O file is signed in place (the signature
// goes at the end of __LINKEDIT); a fat file has each slice signed and is laid
// out again with the same records and alignments. Empty when the input is not
// a Mach-O file this builder can sign (no room for the load command, ...).
std::string withSignature(const std::string& machOBytes, std::optional<std::string> team,
                          std::optional<std::string> entitlementsXml,
                          const std::string& identifier = "com.example.app");

// What a signature binds beyond the code, for the forms below.
struct SigningOptions {
    std::optional<std::string> team;
    std::optional<std::string> entitlementsXml;
    std::string identifier = "com.example.app";
    std::optional<std::string> infoPlist;     // bytes hashed into special slot 1
    std::optional<std::string> codeResources; // bytes hashed into special slot 3
    int hashType = 2;                         // 1 SHA-1, 2 SHA-256, 3 SHA-256 truncated, 4 SHA-384
    // A CMS message (signed by a throwaway certificate) in the signature:
    // over the CodeDirectory, as a signing tool makes it, or over other bytes.
    enum class Message { none, overDirectory, overOtherBytes };
    Message message = Message::none;
};
std::string withSignature(const std::string& machOBytes, const SigningOptions& options);
bool writeSigned(const std::string& source, const std::string& destination, const SigningOptions& options);

// Seals an application bundle as a signing tool would: writes
// Contents/_CodeSignature/CodeResources with "files" (SHA-1) and "files2"
// (SHA-1 and SHA-256 of files, targets of links, "requirement" entries for
// `nested`) of everything below Contents except Info.plist, the main
// executable, the seal and `unlisted`, with "rules2" that cover every path and
// omit Info.plist; then signs the main executable again (every slice),
// binding Info.plist and the seal. False when anything fails.
struct SealOptions {
    std::vector<std::string> nested;   // paths below Contents sealed as nested code
    std::vector<std::string> unlisted; // paths below Contents the seal leaves out
    int hashType = 2;
    bool nestedCdhash = true; // false: nested code is named by its requirement alone
};
bool sealBundle(const std::string& bundle, const SealOptions& options = {});

// The cdhash of code as a seal records it: of the primary CodeDirectory of
// the slice that runs here, of the main executable for a bundle. Empty when
// it carries no readable signature.
std::string cdhashOf(const std::string& code);

// Reads `source`, signs it as withSignature does and writes the result to
// `destination` (mode 0755). False when anything fails.
bool writeSigned(const std::string& source, const std::string& destination, std::optional<std::string> team,
                 std::optional<std::string> entitlementsXml, const std::string& identifier = "com.example.app");

// An entitlements property list (XML) whose com.apple.security.application-groups
// array holds `groups`.
std::string entitlementsWithGroups(const std::vector<std::string>& groups);

// The SHA-256 digest of `data` (32 raw bytes), the hash the CodeDirectory uses.
std::string sha256Digest(std::string_view data);

} // namespace brightnook::test

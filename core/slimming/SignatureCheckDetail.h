// The two halves of the signature check, shared between its files: the code
// (Mach-O slices and their CodeDirectories) and the digests both use.
#pragma once

#include "core/slimming/SignatureCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::SignatureCheck::detail {

// What a bundle gives the signature of its main executable to bind.
struct BundleContext {
    std::optional<std::string> infoPlist;     // bytes of the bundle's Info.plist
    std::optional<std::string> codeResources; // bytes of _CodeSignature/CodeResources
};

// The digest kinds of CodeDirectories and seals.
enum class Digest { sha1 = 1, sha256 = 2, sha256Truncated = 3, sha384 = 4 };

// The size of a digest of CodeDirectory hash type `type`; 0 for unknown types.
std::size_t digestSize(std::uint8_t type);
// The digest of `bytes`; empty for an unknown type.
std::string digestOf(std::uint8_t type, std::string_view bytes);
// The digest of a whole regular file read without blocking; nothing when it
// cannot be read (or is not a regular file).
std::optional<std::string> digestOfFile(std::uint8_t type, const std::string& path);

// The Mach-O file at `path`: every slice signed and intact. With a context,
// the Info.plist and resource-seal slots are checked against it. With
// `cdhashes`, receives the cdhash of every CodeDirectory of the slice that
// runs here (the first arm64 slice, else the first slice): the digest of the
// CodeDirectory's bytes, cut to 20 bytes.
std::optional<std::string> verifyCode(const std::string& path, const Options& options, const BundleContext* context,
                                      std::vector<std::string>* cdhashes = nullptr);

} // namespace brightnook::SignatureCheck::detail

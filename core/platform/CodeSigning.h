// The code signature embedded in a Mach-O executable, read by our own parser:
// LC_CODE_SIGNATURE -> SuperBlob -> CodeDirectory (identifier, team, page-hash
// parameters) and the entitlements blob. Everything read is bounds-checked: the
// file comes from the outside and may be hostile.
//
// This reads a signature; it does not verify one. The parsed CodeDirectory
// keeps its raw bytes and hash parameters so a verifier can check the page
// hashes against the slice later. The certificate chain cannot be evaluated
// here, so the Apple-anchor check answers false (Apple items stay protected).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::platform {

struct SigningInfo {
    std::optional<std::string> teamIdentifier;
    std::optional<std::string> entitlements; // entitlements XML plist text, raw
    bool operator==(const SigningInfo&) const = default;
};

// The signing information of an executable; nothing when it carries no
// signature or the signature is malformed. In a fat file the first arm64
// slice's signature is read, else the first slice's.
std::optional<SigningInfo> readSigningInfo(const std::string& executablePath);

// Always false here: the Apple certificate anchor cannot be checked on this system.
bool isAppleAnchored(const std::string& executablePath);

// --- The parsed signature, for readers that need more than the team ---------

// One entry of the SuperBlob's index.
struct SignatureBlobIndex {
    std::uint32_t type = 0;   // slot: 0 CodeDirectory, 2 requirements, 5 entitlements, 0x1000+ alternates, 0x10000 CMS
    std::uint32_t offset = 0; // from the SuperBlob's start
    bool operator==(const SignatureBlobIndex&) const = default;
};

struct CodeDirectory {
    std::uint32_t version = 0;
    std::uint32_t flags = 0;        // 0x2: ad hoc
    std::uint32_t hashOffset = 0;   // of code slot 0, from the CodeDirectory's start
    std::uint32_t specialSlots = 0; // hashes before hashOffset (slot -1 at hashOffset - hashSize, ...)
    std::uint32_t codeSlots = 0;    // one hash per page of the slice up to codeLimit
    std::uint64_t codeLimit = 0;    // bytes of the slice covered (codeLimit64 when set)
    std::uint8_t hashSize = 0;
    std::uint8_t hashType = 0;     // 1 SHA-1, 2 SHA-256, 3 SHA-256 truncated, 4 SHA-384
    std::uint8_t pageSizeLog2 = 0; // 0: one page holds the whole code
    std::string identifier;
    std::optional<std::string> teamIdentifier;
    std::string bytes;      // the whole blob as stored, for hashing and verification
    std::uint32_t slot = 0; // where the SuperBlob's index puts it: 0, or 0x1000 + n for alternates
    bool operator==(const CodeDirectory&) const = default;

    // The hash in special slot `n` (1 Info.plist, 2 requirements, 3 resource
    // seal, 5 entitlements, 7 DER entitlements): hashSize bytes, all zero when
    // the slot is unused; nothing when the directory has fewer special slots.
    std::optional<std::string> specialSlotHash(std::uint32_t n) const;
    // The hash of code page `n` (n < codeSlots).
    std::string codeSlotHash(std::uint32_t n) const;
};

// Any other blob the SuperBlob indexes (requirements, entitlements, the CMS
// signature), whole: magic, length and payload, as the special slots hash it.
struct SignatureBlob {
    std::uint32_t type = 0;
    std::string bytes;
    bool operator==(const SignatureBlob&) const = default;
};

struct EmbeddedSignature {
    std::uint64_t sliceOffset = 0; // where the signed Mach-O image starts in the file
    std::uint64_t sliceSize = 0;
    std::uint32_t dataOffset = 0; // of the SuperBlob, from the slice's start
    std::uint32_t dataSize = 0;   // as the load command gives it
    std::vector<SignatureBlobIndex> index;
    CodeDirectory codeDirectory; // slot 0, else the first alternate
    std::optional<std::string> entitlements;
    std::vector<CodeDirectory> codeDirectories; // every one, in the index's order
    std::vector<SignatureBlob> blobs;           // every other blob, in the index's order
    std::optional<std::uint64_t> linkeditEnd;   // where __LINKEDIT's file range ends, from the image's start
    bool operator==(const EmbeddedSignature&) const = default;
};

// The embedded signature of the executable open on `fd` (positioned reads
// only; the descriptor is neither moved nor closed), or of the file at `path`
// (opened read-only and non-blocking; only regular files are read). Nothing
// when there is no signature or any part of it is malformed.
std::optional<EmbeddedSignature> readEmbeddedSignature(int fd);
std::optional<EmbeddedSignature> readEmbeddedSignature(const std::string& path);
// The signature of the one Mach-O image at [imageOffset, imageOffset + imageSize)
// of the file open on `fd` (a slice of a fat file, or the whole thin file).
std::optional<EmbeddedSignature> readEmbeddedSignature(int fd, std::uint64_t imageOffset, std::uint64_t imageSize);

} // namespace brightnook::platform

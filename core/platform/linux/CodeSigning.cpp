// Our own reader of the code signature embedded in a Mach-O image. The file
// comes from the outside: every count, offset and length is checked against
// the bytes that hold it before it is used, and anything that does not add up
// makes the whole signature unreadable.
#include "core/platform/CodeSigning.h"
#include "core/platform/FileReads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brightnook::platform {

namespace {

constexpr std::uint32_t loadCodeSignature = 0x1D;    // LC_CODE_SIGNATURE
constexpr std::uint32_t superBlobMagic = 0xFADE0CC0; // embedded signature
constexpr std::uint32_t codeDirectoryMagic = 0xFADE0C02;
constexpr std::uint32_t entitlementsMagic = 0xFADE7171;
constexpr std::uint32_t codeDirectorySlot = 0;
constexpr std::uint32_t entitlementsSlot = 5;
constexpr std::uint32_t firstAlternateSlot = 0x1000;
constexpr std::uint32_t lastAlternateSlot = 0x1004;
constexpr std::uint32_t cpuTypeARM64 = 0x0100000C;
constexpr std::uint32_t cpuSubtypeARM64E = 2;

// Limits that no real signature comes near; they keep a hostile header from
// making us allocate or walk without bound.
constexpr std::uint32_t maxFatRecords = 16;
constexpr std::uint32_t maxLoadCommandBytes = 4 * 1024 * 1024;
constexpr std::uint32_t maxSignatureBytes = 64 * 1024 * 1024;

// It does no bounds check of its own, so each caller first makes sure four bytes lie at `at`.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

std::uint64_t bigEndian64(const std::string& bytes, std::size_t at) {
    return (std::uint64_t(bigEndian32(bytes, at)) << 32) | bigEndian32(bytes, at + 4);
}

std::uint32_t swapped(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// Where the Mach-O image whose signature counts lies in the file.
struct Image {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Finds the slice to read. A thin Mach-O file is its own image from offset 0. A fat file is
// followed by count records of 20 bytes, or 32 when 0xCAFEBABF gives 64-bit offsets, and the
// chosen record's offset and size name the image. Any other magic, a count outside 1..16, or a
// slice running past the file gives nothing.
std::optional<Image> signedImage(int fd, std::uint64_t fileSize) {
    const auto head = readExactly(fd, 8, 0);
    if (!head) return std::nullopt;
    const std::uint32_t magic = bigEndian32(*head, 0);
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE || magic == 0xCFFAEDFE)
        return Image{0, fileSize};
    if (magic != 0xCAFEBABE && magic != 0xCAFEBABF) return std::nullopt;

    const std::uint32_t count = bigEndian32(*head, 4);
    if (count < 1 || count > maxFatRecords) return std::nullopt;
    const bool wide = magic == 0xCAFEBABF;
    const std::size_t recordSize = wide ? 32 : 20;
    const auto records = readExactly(fd, count * recordSize, 8);
    if (!records) return std::nullopt;

    // The first arm64 slice (arm64e is another ABI), else the first slice.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t type = bigEndian32(*records, i * recordSize);
        // The top byte of the subtype is masked off before comparing with arm64e.
        const std::uint32_t subtype = bigEndian32(*records, i * recordSize + 4) & 0x00FFFFFF;
        if (type == cpuTypeARM64 && subtype != cpuSubtypeARM64E) {
            chosen = i;
            break;
        }
    }
    const std::size_t at = chosen * recordSize;
    Image image;
    image.offset = wide ? bigEndian64(*records, at + 8) : bigEndian32(*records, at + 8);
    image.size = wide ? bigEndian64(*records, at + 16) : bigEndian32(*records, at + 12);
    // Written as a subtraction so that offset + size cannot overflow.
    if (image.offset > fileSize || image.size > fileSize - image.offset) return std::nullopt;
    return image;
}

// The SuperBlob's place in the image, from the image's LC_CODE_SIGNATURE.
struct SignatureLocation {
    std::uint32_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    std::optional<std::uint64_t> linkeditEnd;
};

constexpr std::uint32_t loadSegment = 0x1;    // LC_SEGMENT
constexpr std::uint32_t loadSegment64 = 0x19; // LC_SEGMENT_64

// Reads the Mach-O header and its load commands, then walks the commands for the single
// LC_CODE_SIGNATURE and the __LINKEDIT segment. The header's magic gives the byte order and the
// header size: 32 bytes for 64-bit, 28 for 32-bit. The signature must lie inside the image.
std::optional<SignatureLocation> signatureLocation(int fd, const Image& image) {
    if (image.size < 28) return std::nullopt;
    const auto header = readExactly(fd, 28, image.offset);
    if (!header) return std::nullopt;
    const std::uint32_t magic = bigEndian32(*header, 0);
    const bool little = magic == 0xCEFAEDFE || magic == 0xCFFAEDFE;
    if (!little && magic != 0xFEEDFACE && magic != 0xFEEDFACF) return std::nullopt;
    const auto word = [little](const std::string& bytes, std::size_t at) {
        const std::uint32_t value = bigEndian32(bytes, at);
        return little ? swapped(value) : value;
    };
    const std::uint64_t headerSize = (magic == 0xCFFAEDFE || magic == 0xFEEDFACF) ? 32 : 28;
    const std::uint32_t commandCount = word(*header, 16);
    const std::uint32_t commandBytes = word(*header, 20);
    // Caps the commands read at 4 MiB and at what fits in the image after the header; the sum is
    // 64-bit, so it cannot wrap.
    if (commandBytes > maxLoadCommandBytes || headerSize + commandBytes > image.size) return std::nullopt;
    const auto commands = readExactly(fd, commandBytes, image.offset + headerSize);
    if (!commands) return std::nullopt;

    std::optional<SignatureLocation> found;
    std::optional<std::uint64_t> linkeditEnd;
    std::size_t position = 0;
    for (std::uint32_t i = 0; i < commandCount; ++i) {
        // Each command must hold at least its code and size, and its size must stay within the
        // bytes read. A size under 8 would also keep position from advancing.
        if (commands->size() - position < 8) return std::nullopt;
        const std::uint32_t code = word(*commands, position);
        const std::uint32_t size = word(*commands, position + 4);
        if (size < 8 || size > commands->size() - position) return std::nullopt;
        if (code == loadCodeSignature) {
            // One signature per image; a second is a forgery attempt or damage.
            if (found || size < 16) return std::nullopt;
            found = SignatureLocation{word(*commands, position + 8), word(*commands, position + 12), {}};
        }
        const bool wideSegment = code == loadSegment64 && size >= 72;
        // Comparing 11 bytes, the NUL included, means the name must be exactly __LINKEDIT, not
        // merely begin with it.
        if ((wideSegment || (code == loadSegment && size >= 56)) &&
            commands->compare(position + 8, 11, std::string("__LINKEDIT\0", 11)) == 0) {
            const auto wideWord = [&](std::size_t at) {
                // Joins two 32-bit words into one 64-bit field; in a little-endian image the low
                // word comes first.
                const std::uint64_t low = word(*commands, at), high = word(*commands, at + 4);
                return little ? (high << 32) | low : (low << 32) | high;
            };
            // fileoff and filesize sit at 40 and 48 in a 64-bit segment command, and at 32 and 36
            // in a 32-bit one. Their sum, if it does not overflow, is where __LINKEDIT ends.
            const std::uint64_t offset = wideSegment ? wideWord(position + 40) : word(*commands, position + 32);
            const std::uint64_t bytes = wideSegment ? wideWord(position + 48) : word(*commands, position + 36);
            if (offset <= UINT64_MAX - bytes) linkeditEnd = offset + bytes;
        }
        position += size;
    }
    if (!found) return std::nullopt;
    found->linkeditEnd = linkeditEnd;
    if (std::uint64_t(found->dataOffset) + found->dataSize > image.size) return std::nullopt;
    return found;
}

// A NUL-terminated string that starts at `at` and ends inside `bytes`.
std::optional<std::string> terminatedString(const std::string& bytes, std::uint64_t at) {
    // An offset taken from the file can never read outside the blob: nothing is returned when it
    // is past the end or no NUL follows it.
    if (at >= bytes.size()) return std::nullopt;
    const auto end = bytes.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    return bytes.substr(at, end - at);
}

// Keeps the blob in directory.bytes, from which the slot accessors later cut hashes. The fixed
// fields are hash offset at 16, identifier offset at 20, slot counts at 24 and 28, and hash size,
// hash type and page-size log at 36, 37 and 39.
std::optional<CodeDirectory> parseCodeDirectory(std::string bytes) {
    // The fields up to and including the page size and spare2 are in every version.
    if (bytes.size() < 44 || bigEndian32(bytes, 0) != codeDirectoryMagic) return std::nullopt;
    CodeDirectory directory;
    directory.version = bigEndian32(bytes, 8);
    directory.flags = bigEndian32(bytes, 12);
    directory.hashOffset = bigEndian32(bytes, 16);
    const std::uint32_t identOffset = bigEndian32(bytes, 20);
    directory.specialSlots = bigEndian32(bytes, 24);
    directory.codeSlots = bigEndian32(bytes, 28);
    directory.codeLimit = bigEndian32(bytes, 32);
    directory.hashSize = static_cast<std::uint8_t>(bytes[36]);
    directory.hashType = static_cast<std::uint8_t>(bytes[37]);
    directory.pageSizeLog2 = static_cast<std::uint8_t>(bytes[39]);

    const auto identifier = terminatedString(bytes, identOffset);
    if (!identifier) return std::nullopt;
    directory.identifier = *identifier;

    // Version 0x20200 adds a team offset at 48. An offset of 0 and an empty team string both leave
    // teamIdentifier unset.
    if (directory.version >= 0x20200 && bytes.size() >= 52) {
        if (const std::uint32_t teamOffset = bigEndian32(bytes, 48)) {
            const auto team = terminatedString(bytes, teamOffset);
            if (!team) return std::nullopt;
            if (!team->empty()) directory.teamIdentifier = *team;
        }
    }
    if (directory.version >= 0x20300 && bytes.size() >= 64) {
        if (const std::uint64_t limit64 = bigEndian64(bytes, 56)) directory.codeLimit = limit64;
    }

    // The hash slots must lie inside the blob: the special slots just before
    // hashOffset, the code slots from it.
    const std::uint64_t hashSize = directory.hashSize;
    if (hashSize == 0 || directory.pageSizeLog2 > 31) return std::nullopt;
    // Special slots count back from hashOffset: with 32-byte hashes and 5 special slots,
    // hashOffset must be at least 160.
    if (std::uint64_t(directory.specialSlots) * hashSize > directory.hashOffset) return std::nullopt;
    if (directory.hashOffset + std::uint64_t(directory.codeSlots) * hashSize > bytes.size()) return std::nullopt;

    directory.bytes = std::move(bytes);
    return directory;
}

// Checks the SuperBlob header: its magic, a length within the bytes read, and an index that fits
// inside that length. Each indexed blob is then cut out. CodeDirectories from slot 0 or the
// alternate slots are parsed and collected. The entitlements blob is also kept as its payload
// without the 8-byte header. Every entry is recorded in index order.
std::optional<EmbeddedSignature> parseSuperBlob(const std::string& blob, EmbeddedSignature signature) {
    if (blob.size() < 12 || bigEndian32(blob, 0) != superBlobMagic) return std::nullopt;
    const std::uint32_t length = bigEndian32(blob, 4);
    const std::uint32_t count = bigEndian32(blob, 8);
    if (length < 12 || length > blob.size()) return std::nullopt;
    // Entries are 8 bytes after a 12-byte header, so a length of 100 leaves room for 11. Dividing
    // keeps count * 8 from overflowing.
    if ((length - 12) / 8 < count) return std::nullopt;

    // Each indexed blob: its own magic and length, inside the SuperBlob.
    const auto blobAt = [&](std::uint32_t offset) -> std::optional<std::string> {
        // Phrased as differences from length so that offset + 8 cannot wrap.
        if (offset > length || length - offset < 8) return std::nullopt;
        const std::uint32_t blobLength = bigEndian32(blob, offset + 4);
        if (blobLength < 8 || blobLength > length - offset) return std::nullopt;
        return blob.substr(offset, blobLength);
    };

    // Every CodeDirectory must parse: a verifier checks each of them, and a
    // damaged alternate is a damaged signature.
    bool sawPrimary = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const SignatureBlobIndex entry{bigEndian32(blob, 12 + 8 * i), bigEndian32(blob, 16 + 8 * i)};
        auto bytes = blobAt(entry.offset);
        if (!bytes) return std::nullopt;
        const std::uint32_t magic = bigEndian32(*bytes, 0);
        const bool isDirectory =
            entry.type == codeDirectorySlot || (entry.type >= firstAlternateSlot && entry.type <= lastAlternateSlot);
        if (isDirectory) {
            if (magic != codeDirectoryMagic) return std::nullopt;
            if (entry.type == codeDirectorySlot) {
                // A second slot-0 directory, like a second entitlements blob, makes the whole
                // signature unreadable.
                if (sawPrimary) return std::nullopt;
                sawPrimary = true;
            }
            auto parsed = parseCodeDirectory(std::move(*bytes));
            if (!parsed) return std::nullopt;
            parsed->slot = entry.type;
            signature.codeDirectories.push_back(std::move(*parsed));
        } else {
            if (entry.type == entitlementsSlot) {
                if (signature.entitlements || magic != entitlementsMagic) return std::nullopt;
                signature.entitlements = bytes->substr(8);
            }
            signature.blobs.push_back(SignatureBlob{entry.type, std::move(*bytes)});
        }
        signature.index.push_back(entry);
    }
    if (signature.codeDirectories.empty()) return std::nullopt;
    // Slot 0 when there is one, else the first alternate.
    signature.codeDirectory = signature.codeDirectories.front();
    for (const CodeDirectory& directory : signature.codeDirectories)
        if (directory.slot == codeDirectorySlot) signature.codeDirectory = directory;
    return signature;
}

} // namespace

// Special slot n lies n hashes before hashOffset: slot 5 with 32-byte hashes starts 160 bytes
// before it. Slot 0, and any slot past specialSlots, give nothing.
std::optional<std::string> CodeDirectory::specialSlotHash(std::uint32_t n) const {
    if (n == 0 || n > specialSlots) return std::nullopt;
    return bytes.substr(hashOffset - std::uint64_t(n) * hashSize, hashSize);
}

// Code slot n lies n hashes after hashOffset; a slot past codeSlots gives an empty string.
std::string CodeDirectory::codeSlotHash(std::uint32_t n) const {
    if (n >= codeSlots) return {};
    return bytes.substr(hashOffset + std::uint64_t(n) * hashSize, hashSize);
}

// Reads the slice signedImage picks: the thin file itself, or else the first arm64 slice that is
// not arm64e, or failing that the first slice.
std::optional<EmbeddedSignature> readEmbeddedSignature(int fd) {
    const auto fileSize = regularFileSize(fd);
    if (!fileSize) return std::nullopt;
    const auto image = signedImage(fd, *fileSize);
    if (!image) return std::nullopt;
    return readEmbeddedSignature(fd, image->offset, image->size);
}

// For a caller that already knows the slice. It checks the slice lies within the regular file,
// locates the SuperBlob, reads it, and parses it with the slice and location recorded in the
// result.
std::optional<EmbeddedSignature> readEmbeddedSignature(int fd, std::uint64_t imageOffset, std::uint64_t imageSize) {
    const auto fileSize = regularFileSize(fd);
    if (!fileSize || imageOffset > *fileSize || imageSize > *fileSize - imageOffset) return std::nullopt;
    const Image imageValue{imageOffset, imageSize};
    const Image* image = &imageValue;
    const auto location = signatureLocation(fd, *image);
    // 12 bytes is the smallest SuperBlob header; the 64 MiB cap keeps a hostile size from driving
    // a huge read.
    if (!location || location->dataSize < 12 || location->dataSize > maxSignatureBytes) return std::nullopt;
    const auto blob = readExactly(fd, location->dataSize, image->offset + location->dataOffset);
    if (!blob) return std::nullopt;

    EmbeddedSignature signature;
    signature.sliceOffset = image->offset;
    signature.sliceSize = image->size;
    signature.dataOffset = location->dataOffset;
    signature.dataSize = location->dataSize;
    signature.linkeditEnd = location->linkeditEnd;
    return parseSuperBlob(*blob, std::move(signature));
}

std::optional<EmbeddedSignature> readEmbeddedSignature(const std::string& path) {
    const OpenFile file(path);
    if (file.fd() < 0) return std::nullopt;
    return readEmbeddedSignature(file.fd());
}

// Takes the team identifier from the primary CodeDirectory and the entitlements payload, if there
// is one. If the signature cannot be read, nothing is returned.
std::optional<SigningInfo> readSigningInfo(const std::string& executablePath) {
    const auto signature = readEmbeddedSignature(executablePath);
    if (!signature) return std::nullopt;
    return SigningInfo{signature->codeDirectory.teamIdentifier, signature->entitlements};
}

bool isAppleAnchored(const std::string&) {
    // Checking the anchor means evaluating the CMS signature against Apple's
    // root certificate, which this system does not carry. "Not Apple's" keeps
    // Apple's own items protected by the other rules.
    return false;
}

} // namespace brightnook::platform

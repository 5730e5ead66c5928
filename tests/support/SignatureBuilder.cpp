/*
 * Produces Mach-O code signatures in plain C++ with OpenSSL, so tests need no platform signing
 * tool. withSignature splits a fat file into slices, and signThin reads each thin image's load
 * commands and points a signature command and __LINKEDIT at the file's end. signThin then builds a
 * CodeDirectory whose special slots hash the Info.plist, requirements, CodeResources and
 * entitlements, and whose code slots hash each 4096-byte page, and appends a SuperBlob with an
 * optional throwaway CMS message. writeSigned puts the result on disk, and sealBundle writes a
 * CodeResources seal before signing the bundle's executable over it. cdhashOf reads a signature
 * back and gives its cdhash.
 */
#include "support/SignatureBuilder.h"

#include "support/Sandbox.h"
#include "support/TestSupport.h"

#include "core/platform/CodeSigning.h"
#include "core/platform/PropertyList.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace brightnook::test {

namespace {

// --- SHA-256, enough for page hashes --------------------------------------------

std::array<unsigned char, 32> sha256(std::string_view data) {
    // These are the algorithm's fixed round constants, and h below is its fixed initial state;
    // this digest is computed entirely in this function, without OpenSSL.
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Padding adds one 0x80 byte, then zeros until the length is 56 mod 64, then the bit length as
    // 8 big-endian bytes, so the message becomes whole 64-byte blocks. For example, 3 input bytes
    // grow to 64, while 56 input bytes grow to 128 because the 0x80 byte pushes past 56.
    std::string message(data);
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    message.push_back(char(0x80));
    while (message.size() % 64 != 56) message.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(char(bits >> shift));

    const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    // Each 64-byte block is read as 16 big-endian words and expanded to 64. They are mixed in 64
    // rounds, and the round results are added back into h.
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(message.data()) + chunk + 4 * i;
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    // The eight state words are written out big-endian, giving the 32-byte digest.
    std::array<unsigned char, 32> digest{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
    return digest;
}

// --- Byte helpers -----------------------------------------------------------------

std::uint32_t le32(const std::string& b, std::size_t at) {
    // Reads 4 bytes at `at` as little-endian by folding from the highest byte down; bytes 01 02 03
    // 04 give 0x04030201. Nothing here checks that at + 4 is within b.
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint64_t le64(const std::string& b, std::size_t at) {
    return le32(b, at) | (std::uint64_t(le32(b, at + 4)) << 32);
}

// This is the big-endian form: bytes 01 02 03 04 give 0x01020304. Fat headers and blob fields are
// read or written this way, while the image's header fields are read with le32.
std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Overwrites 4 existing bytes in place, so b must already be long enough; addBE32 below appends
// instead.
void putLE32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void putLE64(std::string& b, std::size_t at, std::uint64_t v) {
    putLE32(b, at, static_cast<std::uint32_t>(v));
    putLE32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

void addBE32(std::string& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
}

void addBE64(std::string& b, std::uint64_t v) {
    addBE32(b, static_cast<std::uint32_t>(v >> 32));
    addBE32(b, static_cast<std::uint32_t>(v));
}

// Example: roundUp(10000, 4096) = 12288. A value already on a step boundary stays as it is, and
// step must not be 0.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

// The blob header is a 4-byte big-endian magic followed by the big-endian total length, which
// counts these 8 bytes; a 4-byte payload gives length 12.
std::string blob(std::uint32_t magic, std::string_view payload) {
    std::string b;
    addBE32(b, magic);
    addBE32(b, static_cast<std::uint32_t>(8 + payload.size()));
    b += payload;
    return b;
}

// --- Signing one thin image ----------------------------------------------------------

constexpr std::uint32_t pageShift = 12;

// Holds what readLayout finds: the positions of two load commands in the image, the __TEXT
// segment's file range, and the lowest non-zero section file offset, which bounds how far the load
// commands may grow.
struct Layout {
    std::size_t codeSignatureCommand = 0; // 0: none yet
    std::size_t linkeditCommand = 0;
    std::uint64_t textFileOffset = 0, textFileSize = 0;
    // Stays UINT64_MAX until a section with a non-zero file offset is seen.
    std::uint64_t firstSectionOffset = UINT64_MAX;
};

// Accepts only images whose first four bytes match the checked magic, with a 32-byte header that
// gives the command count at 16 and the commands' total size at 20. Each command must fit inside
// that command area before it is read. Any overrun, or any command shorter than 8 bytes, rejects
// the whole image. So does a missing __LINKEDIT, which signThin has to resize.
std::optional<Layout> readLayout(const std::string& image) {
    if (image.size() < 32 || be32(image, 0) != 0xCFFAEDFE) return std::nullopt;
    const std::uint32_t count = le32(image, 16);
    const std::uint32_t bytes = le32(image, 20);
    if (32 + std::uint64_t(bytes) > image.size()) return std::nullopt;
    Layout layout;
    std::size_t position = 32;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (position + 8 > 32 + std::size_t(bytes)) return std::nullopt;
        const std::uint32_t code = le32(image, position);
        const std::uint32_t size = le32(image, position + 4);
        if (size < 8 || position + size > 32 + std::size_t(bytes)) return std::nullopt;
        if (code == 0x1D) layout.codeSignatureCommand = position;
        // Commands of type 0x19 with at least 72 bytes carry a 16-byte name at +8, read up to its
        // first NUL; for __TEXT, the file offset and size are at +40 and +48.
        if (code == 0x19 && size >= 72) {
            const std::string name(image.c_str() + position + 8, strnlen(image.c_str() + position + 8, 16));
            if (name == "__LINKEDIT") layout.linkeditCommand = position;
            if (name == "__TEXT") {
                layout.textFileOffset = le64(image, position + 40);
                layout.textFileSize = le64(image, position + 48);
            }
            const std::uint32_t sections = le32(image, position + 64);
            // Section records are 80 bytes each, starting at +72, with their file offset at +48.
            // The loop also stops at the command's end, so a section count larger than the command
            // can hold is cut short.
            for (std::uint32_t s = 0; s < sections && position + 72 + 80 * (s + 1) <= position + size; ++s) {
                const std::uint32_t offset = le32(image, position + 72 + 80 * s + 48);
                if (offset != 0 && offset < layout.firstSectionOffset) layout.firstSectionOffset = offset;
            }
        }
        position += size;
    }
    if (layout.linkeditCommand == 0) return std::nullopt;
    return layout;
}

// The digest of `data` of CodeDirectory hash type `type`.
std::string digestOfType(int type, std::string_view data) {
    // Type 1 uses SHA-1, type 4 SHA-384, and every other type SHA-256. Type 3 keeps only the first
    // 20 bytes of its SHA-256 digest. As a result, the length of digestOfType(t, "") is the slot
    // size: 20 for types 1 and 3, 32 for type 2 and 48 for type 4.
    const EVP_MD* md = type == 1 ? EVP_sha1() : type == 4 ? EVP_sha384() : EVP_sha256();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    if (type == 3) length = 20;
    return std::string(reinterpret_cast<const char*>(out), length);
}

// A detached CMS message over `content`, signed with a throwaway key and a
// self-signed certificate it carries; DER.
std::string cmsMessage(const std::string& content) {
    // A fresh P-256 key and a certificate valid for one hour, naming itself as issuer, are made on
    // each call, so no two messages share a signer.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    BIO* data = BIO_new_mem_buf(content.data(), int(content.size()));
    // The message is detached, so the DER holds the signature but not the content. Any failure
    // leaves der empty, which signThin treats as an error.
    CMS_ContentInfo* message = CMS_sign(certificate, key, nullptr, data, CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP);
    std::string der;
    if (message) {
        unsigned char* out = nullptr;
        const int length = i2d_CMS_ContentInfo(message, &out);
        if (length > 0) der.assign(reinterpret_cast<const char*>(out), std::size_t(length));
        OPENSSL_free(out);
        CMS_ContentInfo_free(message);
    }
    BIO_free(data);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return der;
}

// Room kept for the CMS message, which is made once the CodeDirectory is.
constexpr std::size_t messageRoom = 4096;

// Works on its own copy of the image and returns an empty string for any layout it cannot handle;
// withSignature and writeSigned pass that on as failure. Everything from the signature offset
// onward is replaced, so signing an already-signed image re-signs it rather than stacking a second
// signature.
std::string signThin(std::string image, const SigningOptions& options) {
    const auto& team = options.team;
    const auto& entitlementsXml = options.entitlementsXml;
    const auto& identifier = options.identifier;
    const int hashType = options.hashType;
    const std::uint32_t hashSize = static_cast<std::uint32_t>(digestOfType(hashType, "").size());
    auto layout = readLayout(image);
    if (!layout) return {};

    // Drop an existing signature, or make room for the load command that will point at ours.
    std::uint64_t codeEnd;
    // An existing signature command's data offset, at +8, marks where the code ends; the resize
    // below cuts off the old signature bytes after it.
    if (layout->codeSignatureCommand) {
        codeEnd = le32(image, layout->codeSignatureCommand + 8);
        if (codeEnd > image.size()) return {};
    } else {
        // Without such a command, a 16-byte one is added right after the existing commands. That
        // space must be all zero and end before the first section's data. The header's command
        // count and total size both grow to match, and the signature starts at the file end
        // rounded up to 16; for example, 50001 bytes give offset 50016.
        const std::uint32_t commandBytes = le32(image, 20);
        const std::size_t at = 32 + commandBytes;
        if (at + 16 > layout->firstSectionOffset || at + 16 > image.size()) return {};
        if (image.compare(at, 16, std::string(16, '\0')) != 0) return {};
        putLE32(image, at, 0x1D);
        putLE32(image, at + 4, 16);
        putLE32(image, 16, le32(image, 16) + 1);
        putLE32(image, 20, commandBytes + 16);
        layout->codeSignatureCommand = at;
        codeEnd = roundUp(image.size(), 16);
    }
    image.resize(codeEnd, '\0');

    // Blobs other than the CodeDirectory, whose hashes go into its special slots.
    const std::string requirements = blob(0xFADE0C01, std::string(4, '\0')); // an empty requirement set
    const std::optional<std::string> entitlements =
        entitlementsXml ? std::optional(blob(0xFADE7171, *entitlementsXml)) : std::nullopt;
    // Entitlements need five special slots and CodeResources three; otherwise two are used, for
    // the Info.plist and the requirements.
    const std::uint32_t specialSlots = entitlements ? 5 : options.codeResources ? 3 : options.infoPlist ? 2 : 2;
    // There is one code slot per 4096-byte page up to the signature offset, a partial last page
    // included; codeEnd 10000 gives 3 slots.
    const std::uint32_t codeSlots = static_cast<std::uint32_t>(roundUp(codeEnd, 1u << pageShift) >> pageShift);

    // The directory is laid out as a fixed header, the identifier, an optional team string, the
    // special-slot hashes, then the code hashes. Example: identifier com.example.app (15 bytes),
    // no team, type 2 hashes, two special slots and 3 code slots put the strings' end at 104,
    // hashOffset at 168 and directorySize at 264.
    const std::uint32_t headerSize = 88; // version 0x20400, through the executable-segment fields
    const std::uint32_t identOffset = headerSize;
    const std::uint32_t teamOffset = team ? identOffset + std::uint32_t(identifier.size()) + 1 : 0;
    const std::uint32_t stringsEnd =
        team ? teamOffset + std::uint32_t(team->size()) + 1 : identOffset + std::uint32_t(identifier.size()) + 1;
    const std::uint32_t hashOffset = stringsEnd + specialSlots * hashSize;
    const std::uint32_t directorySize = hashOffset + codeSlots * hashSize;

    // These are the blobs after the CodeDirectory, with their index types. The message room is
    // zero-filled now and overwritten once the directory is final, so its size, and every offset
    // after it, is fixed in advance.
    std::vector<std::pair<std::uint32_t, std::string>> others = {{2, requirements}};
    if (entitlements) others.push_back({5, *entitlements});
    if (options.message != SigningOptions::Message::none)
        others.push_back({0x10000, blob(0xFADE0B01, std::string(messageRoom, '\0'))});
    else if (team)
        others.push_back({0x10000, blob(0xFADE0B01, "")}); // where the CMS signature would be
    // The size is a 12-byte header, one 8-byte index entry per blob (the directory included), then
    // the blobs. For example, a 264-byte directory plus the 12-byte requirements blob give 12 + 16
    // + 264 + 12 = 304.
    std::uint32_t superBlobSize = 12 + 8 * std::uint32_t(1 + others.size()) + directorySize;
    for (const auto& other : others) superBlobSize += std::uint32_t(other.second.size());

    // Point the load command and __LINKEDIT at the signature before hashing the header.
    putLE32(image, layout->codeSignatureCommand + 8, static_cast<std::uint32_t>(codeEnd));
    putLE32(image, layout->codeSignatureCommand + 12, superBlobSize);
    const std::size_t linkedit = layout->linkeditCommand;
    const std::uint64_t linkeditOffset = le64(image, linkedit + 40);
    if (linkeditOffset > codeEnd) return {};
    // __LINKEDIT must start at or before the signature. Its file size is stretched to end exactly
    // where the SuperBlob ends, and its memory size is that size rounded up to 0x4000; a file size
    // of 0x1000 gives 0x4000.
    const std::uint64_t linkeditSize = codeEnd + superBlobSize - linkeditOffset;
    putLE64(image, linkedit + 48, linkeditSize);
    putLE64(image, linkedit + 32, roundUp(linkeditSize, 0x4000));

    std::string directory;
    addBE32(directory, 0xFADE0C02);
    addBE32(directory, directorySize);
    addBE32(directory, 0x20400);
    addBE32(directory, team ? 0 : 0x2); // ad hoc when there is nobody to name
    addBE32(directory, hashOffset);
    addBE32(directory, identOffset);
    addBE32(directory, specialSlots);
    addBE32(directory, codeSlots);
    addBE32(directory, static_cast<std::uint32_t>(codeEnd));
    // These are one byte each: the hash size, the hash type, a zero, and the page shift of 12.
    directory += std::string{char(hashSize), char(hashType), char(0), char(pageShift)};
    addBE32(directory, 0); // spare2
    addBE32(directory, 0); // scatterOffset
    addBE32(directory, teamOffset);
    addBE32(directory, 0); // spare3
    addBE64(directory, 0); // codeLimit64
    addBE64(directory, layout->textFileOffset);
    addBE64(directory, layout->textFileSize);
    addBE64(directory, le32(image, 12) == 2 ? 1 : 0); // main binary
    directory += identifier + '\0';
    if (team) directory += *team + '\0';
    // Slots with nothing to hash stay all zero bytes. Index i holds slot -(i+1), so the reversed
    // walk below writes the highest slot first and slot -1 lands right before hashOffset; with
    // entitlements, index 4 is written first.
    std::vector<std::string> special(specialSlots, std::string(hashSize, '\0')); // slot -1 first
    const auto hashOf = [hashType](std::string_view data) { return digestOfType(hashType, data); };
    if (options.infoPlist) special[0] = hashOf(*options.infoPlist);
    special[1] = hashOf(requirements);
    if (options.codeResources) special[2] = hashOf(*options.codeResources);
    if (entitlements) special[4] = hashOf(*entitlements);
    for (auto slot = special.rbegin(); slot != special.rend(); ++slot) directory += *slot;
    // Pages are hashed only after the header commands were patched above. The last page may be
    // short and is hashed as it is, for example bytes 8192 to 9999 when codeEnd is 10000.
    for (std::uint64_t page = 0; page < codeEnd; page += 1u << pageShift)
        directory += hashOf(std::string_view(image).substr(page, 1u << pageShift));

    std::string superBlob;
    addBE32(superBlob, 0xFADE0CC0);
    addBE32(superBlob, superBlobSize);
    addBE32(superBlob, std::uint32_t(1 + others.size()));
    // The CodeDirectory's index entry comes first, at type 0, right after the index. Each other
    // blob follows at increasing offsets, in the order of others.
    std::uint32_t offset = 12 + 8 * std::uint32_t(1 + others.size());
    addBE32(superBlob, 0);
    addBE32(superBlob, offset);
    offset += directorySize;
    for (const auto& [slot, bytes] : others) {
        addBE32(superBlob, slot);
        addBE32(superBlob, offset);
        offset += std::uint32_t(bytes.size());
    }
    superBlob += directory;
    for (auto& other : others) {
        // The message is made only now, once the directory bytes are final. overDirectory signs
        // exactly those bytes, while the other message mode signs them with "other" appended. The
        // DER is copied over the zero room after the blob's 8-byte header, which keeps the blob's
        // size and every offset already written. A DER longer than messageRoom, or an empty one,
        // fails the signing.
        if (other.first == 0x10000 && options.message != SigningOptions::Message::none) {
            const std::string der =
                cmsMessage(options.message == SigningOptions::Message::overDirectory ? directory : directory + "other");
            if (der.empty() || der.size() > messageRoom) return {};
            other.second.replace(8, der.size(), der);
        }
        superBlob += other.second;
    }
    // The result is the code up to codeEnd followed directly by the SuperBlob, matching the offset
    // and size written into the load command.
    return image + superBlob;
}

} // namespace

// Fills SigningOptions with the team, entitlements and identifier, and leaves every other option
// at its default.
std::string withSignature(const std::string& machOBytes, std::optional<std::string> team,
                          std::optional<std::string> entitlementsXml, const std::string& identifier) {
    SigningOptions options;
    options.team = std::move(team);
    options.entitlementsXml = std::move(entitlementsXml);
    options.identifier = identifier;
    return withSignature(machOBytes, options);
}

// Input without the fat magic is signed as one thin image; input under 8 bytes gives an empty
// string.
std::string withSignature(const std::string& machOBytes, const SigningOptions& options) {
    if (machOBytes.size() < 8) return {};
    if (be32(machOBytes, 0) != 0xCAFEBABE) return signThin(machOBytes, options);

    // A fat file: sign each slice, then lay the slices out again at their alignments.
    const std::uint32_t count = be32(machOBytes, 4);
    // The fat entries, 20 bytes each, must all fit, and at most 16 are accepted. Any entry whose
    // range overruns the file or whose alignment exponent exceeds 16 rejects the whole file, as
    // does any slice that fails to sign.
    if (count == 0 || count > 16 || 8 + 20 * std::size_t(count) > machOBytes.size()) return {};
    std::vector<std::string> slices;
    std::string header;
    addBE32(header, 0xCAFEBABE);
    addBE32(header, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + 20 * i;
        const std::uint32_t offset = be32(machOBytes, at + 8), size = be32(machOBytes, at + 12);
        if (std::uint64_t(offset) + size > machOBytes.size() || be32(machOBytes, at + 16) > 16) return {};
        slices.push_back(signThin(machOBytes.substr(offset, size), options));
        if (slices.back().empty()) return {};
    }
    std::string out;
    // Signing makes slices longer, so they are laid out again, each at the next multiple of
    // 2^alignment after the previous one. Example: two slices with alignment 14 put the first at
    // 16384, past the 48-byte header, and the second at the next 16384 boundary after the first
    // ends. CPU type and subtype are copied from the old entries.
    std::uint64_t cursor = 8 + 20 * std::uint64_t(count);
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + 20 * i;
        const std::uint32_t alignment = be32(machOBytes, at + 16);
        const std::uint64_t offset = roundUp(cursor, std::uint64_t(1) << alignment);
        addBE32(header, be32(machOBytes, at));
        addBE32(header, be32(machOBytes, at + 4));
        addBE32(header, static_cast<std::uint32_t>(offset));
        addBE32(header, static_cast<std::uint32_t>(slices[i].size()));
        addBE32(header, alignment);
        offsets.push_back(offset);
        cursor = offset + slices[i].size();
    }
    out = header;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Zero bytes fill the gap from the previous slice's end up to this slice's offset.
        out.resize(offsets[i], '\0');
        out += slices[i];
    }
    return out;
}

// Gives the digest from the sha256 function above as a 32-byte string.
std::string sha256Digest(std::string_view data) {
    const auto digest = sha256(data);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

bool writeSigned(const std::string& source, const std::string& destination, std::optional<std::string> team,
                 std::optional<std::string> entitlementsXml, const std::string& identifier) {
    SigningOptions options;
    options.team = std::move(team);
    options.entitlementsXml = std::move(entitlementsXml);
    options.identifier = identifier;
    return writeSigned(source, destination, options);
}

// The source is read completely into memory first, and an empty result fails before the
// destination is touched.
bool writeSigned(const std::string& source, const std::string& destination, const SigningOptions& options) {
    const std::string bytes = readFile(source);
    if (bytes.empty()) return false;
    const std::string signedBytes = withSignature(bytes, options);
    if (signedBytes.empty()) return false;
    // Replace rather than rewrite in place: the source may be the destination.
    ::unlink(destination.c_str());
    // The file is created with mode 0755, subject to the umask. Short writes are continued, and a
    // write returning 0 or an error stops the loop. The result is true only if every byte was
    // written and close succeeds.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < signedBytes.size()) {
        const ssize_t wrote = ::write(fd, signedBytes.data() + done, signedBytes.size() - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    return ::close(fd) == 0 && done == signedBytes.size();
}

// Only &, < and > are escaped, which is enough for text inside string elements. Each group becomes
// one string in the array, and an empty list gives an empty array.
std::string entitlementsWithGroups(const std::vector<std::string>& groups) {
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
        return out;
    };
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>com.apple.security.application-groups</key>\n\t<array>\n";
    for (const auto& group : groups) xml += "\t\t<string>" + escaped(group) + "</string>\n";
    xml += "\t</array>\n</dict>\n</plist>\n";
    return xml;
}

// A folder is treated as a bundle. If it has a Contents folder, the executable is
// Contents/MacOS/<CFBundleExecutable>; otherwise it sits beside a flat Info.plist. The cdhash is
// the CodeDirectory digested with its own hash type and cut to 20 bytes, and any missing piece
// gives an empty string.
std::string cdhashOf(const std::string& code) {
    namespace fs = std::filesystem;
    std::string executable = code;
    if (fs::is_directory(code)) {
        const bool contents = fs::is_directory(code + "/Contents");
        const std::string root = contents ? code + "/Contents" : code;
        const auto info = platform::parsePropertyList(readFile(root + "/Info.plist"));
        const auto name = info ? info->string("CFBundleExecutable") : std::nullopt;
        if (!name) return {};
        executable = root + (contents ? "/MacOS/" : "/") + *name;
    }
    const auto signature = platform::readEmbeddedSignature(executable);
    if (!signature) return {};
    return digestOfType(signature->codeDirectory.hashType, signature->codeDirectory.bytes).substr(0, 20);
}

// Seals first, then signs: the CodeResources bytes written here are hashed into the executable's
// special slot, so they must be in place before signing. Without CFBundleExecutable in Info.plist,
// it returns false before writing anything.
bool sealBundle(const std::string& bundle, const SealOptions& options) {
    namespace fs = std::filesystem;
    using platform::PropertyListEntry;
    using platform::PropertyListValue;
    const std::string contents = bundle + "/Contents";
    const std::string infoBytes = readFile(contents + "/Info.plist");
    const auto info = platform::parsePropertyList(infoBytes);
    const auto executableName = info ? info->string("CFBundleExecutable") : std::nullopt;
    if (!executableName) return false;
    const std::string executableRelative = "MacOS/" + *executableName;

    const auto data = [](std::string bytes) {
        PropertyListValue value;
        value.kind = PropertyListValue::Kind::data;
        value.bytes = std::move(bytes);
        return value;
    };
    const auto isUnder = [](const std::string& path, const std::vector<std::string>& folders) {
        for (const auto& folder : folders)
            if (path == folder || path.starts_with(folder + "/")) return true;
        return false;
    };
    std::vector<PropertyListEntry> files, files2;
    std::error_code error;
    // Walks every item below Contents and fails on any iteration error. Info.plist, the main
    // executable, _CodeSignature and options.unlisted are skipped; the first two are covered by
    // the signature's special and code slots instead.
    for (fs::recursive_directory_iterator it(contents, error), end; it != end; it.increment(error)) {
        if (error) return false;
        const std::string relative = it->path().string().substr(contents.size() + 1);
        if (relative == "Info.plist" || relative == executableRelative || isUnder(relative, {"_CodeSignature"}) ||
            isUnder(relative, options.unlisted))
            continue;
        const auto status = it->symlink_status();
        // A listed nested item goes into files2 only, with its requirement and, when nestedCdhash
        // is set, its cdhash first. Recursion into it stops, so its own files are not listed. A
        // nested item whose signature cannot be read fails the seal.
        if (std::find(options.nested.begin(), options.nested.end(), relative) != options.nested.end()) {
            const std::string cdhash = cdhashOf(it->path().string());
            if (cdhash.empty()) return false;
            std::vector<PropertyListEntry> fields = {{"requirement", plistString("identifier \"x\"")}};
            if (options.nestedCdhash) fields.insert(fields.begin(), {"cdhash", data(cdhash)});
            files2.push_back({relative, plistDictionary(fields)});
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        // Symlinks are recorded by their target text in files2 only and are not followed.
        if (fs::is_symlink(status)) {
            files2.push_back(
                {relative, plistDictionary({{"symlink", plistString(fs::read_symlink(it->path()).string())}})});
            continue;
        }
        // Other non-regular items, folders included, add no entry. Each regular file goes into
        // files with a SHA-1 digest, and into files2 with SHA-1 as hash and SHA-256 as hash2.
        if (!fs::is_regular_file(status)) continue;
        const std::string bytes = readFile(it->path().string());
        files.push_back({relative, data(digestOfType(1, bytes))});
        files2.push_back(
            {relative,
             plistDictionary({{"hash", data(digestOfType(1, bytes))}, {"hash2", data(digestOfType(2, bytes))}})});
    }
    // rules includes every path; rules2 does the same but omits Info.plist, with weight 20.
    PropertyListValue omitted =
        plistDictionary({{"omit", platform::PropertyListValue::makeBoolean(true)}, {"weight", plistInteger(20)}});
    const PropertyListValue seal = plistDictionary({
        {"files", plistDictionary(files)},
        {"files2", plistDictionary(files2)},
        {"rules", plistDictionary({{"^.*", platform::PropertyListValue::makeBoolean(true)}})},
        {"rules2",
         plistDictionary({{"^.*", platform::PropertyListValue::makeBoolean(true)}, {"^Info\\.plist$", omitted}})},
    });
    const std::string sealBytes = propertyListBytes(seal, PlistFormat::xml);
    writeFile(contents + "/_CodeSignature/CodeResources", sealBytes);

    SigningOptions signing;
    // The identifier defaults to com.example.app. The Info.plist hash uses the bytes read at the
    // start, so it matches the file as it is on disk.
    signing.identifier = info->string("CFBundleIdentifier").value_or("com.example.app");
    signing.infoPlist = infoBytes;
    signing.codeResources = sealBytes;
    signing.hashType = options.hashType;
    const std::string executable = contents + "/" + executableRelative;
    return writeSigned(executable, executable, signing);
}

} // namespace brightnook::test

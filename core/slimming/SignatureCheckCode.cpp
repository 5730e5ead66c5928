// The code half of the signature check: a Mach-O file, thin or universal,
// whose every slice carries a signature that still describes it.
#include "core/slimming/SignatureCheckDetail.h"

#include "core/foundation/MachO.h"
#include "core/platform/CodeSigning.h"
#include "core/platform/FileReads.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace brightnook::SignatureCheck::detail {

namespace {

// Slot numbers for the special slots a CodeDirectory seals; each is used both as the blob type to
// look up in the signature and as the slot index whose stored hash binds it.
constexpr std::uint32_t infoSlot = 1;
constexpr std::uint32_t requirementsSlot = 2;
constexpr std::uint32_t resourcesSlot = 3;
constexpr std::uint32_t entitlementsSlot = 5;
constexpr std::uint32_t derEntitlementsSlot = 7;
// Files and code pages are read in chunks of 1 MiB, which bounds the memory held at once whatever
// the file's size.
constexpr std::size_t readBlock = 1 << 20;
// The blob type under which the CMS signature is looked up; its bytes go to checkMessage.
constexpr std::uint32_t cmsSlot = 0x10000;
// The CodeDirectory versions whose layout this reader knows.
constexpr std::uint32_t oldestVersion = 0x20001;
constexpr std::uint32_t newestVersion = 0x20600;
// Compared against a slice's CPU type both to pick the slice that runs and to count arm64 slices
// in strict mode.
constexpr std::uint32_t cpuTypeARM64 = 0x0100000C;
constexpr std::uint32_t cpuSubtypeARM64E = 2;

// Maps a CodeDirectory hash type to the OpenSSL digest that computes it; types 2 and 3 both use
// SHA-256, and any other type gets nullptr, which leaves a Hasher unusable.
const EVP_MD* algorithm(std::uint8_t type) {
    switch (type) {
        case 1:
            return EVP_sha1();
        case 2:
        case 3:
            return EVP_sha256();
        case 4:
            return EVP_sha384();
        default:
            return nullptr;
    }
}

// An incremental digest of one of the four kinds.
class Hasher final {
public:
    // The hasher is usable only if the type is known, the context was allocated and initialisation
    // succeeded; once ok_ turns false it stays false, so later add calls do nothing.
    explicit Hasher(std::uint8_t type) : type_(type), context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        const EVP_MD* md = algorithm(type);
        ok_ = md && context_ && EVP_DigestInit_ex(context_.get(), md, nullptr) == 1;
    }
    bool ok() const { return ok_; }
    // Empty input is skipped rather than passed on, so adding nothing never changes ok_.
    void add(std::string_view bytes) {
        if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
    }
    // On any failure the result is an empty string, which callers treat as no digest.
    std::string finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), out, &length) != 1) return {};
        // Truncating to digestSize lets type 3 give 20 bytes: SHA-256 yields 32, and only the
        // first 20 are kept.
        return std::string(reinterpret_cast<const char*>(out), std::min<std::size_t>(length, digestSize(type_)));
    }

private:
    std::uint8_t type_;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
    bool ok_ = false;
};

// Used only to name a slice in messages; an unknown type is shown by its number.
std::string cpuName(std::uint32_t cpuType) {
    switch (cpuType) {
        case 0x0100000C:
            return "arm64";
        case 0x01000007:
            return "x86_64";
        case 12:
            return "arm";
        case 7:
            return "i386";
        default:
            return "cpu type " + std::to_string(cpuType);
    }
}

// An empty string also counts as zero, so an empty stored hash reads as an unsealed slot.
bool isZero(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// The blob of `type` in the signature, whole; nothing when it has none.
const platform::SignatureBlob* blobOfType(const platform::EmbeddedSignature& signature, std::uint32_t type) {
    // When several blobs share a type, the first one found is returned.
    for (const auto& blob : signature.blobs)
        if (blob.type == type) return &blob;
    return nullptr;
}

// One special slot against the bytes it binds (nothing: there are none).
std::optional<std::string> checkSlot(const platform::CodeDirectory& directory, std::uint32_t slot,
                                     const std::optional<std::string>& bound, const std::string& what) {
    // A slot is sealed only when the directory stores a hash for it that is not all zero bytes.
    const auto stored = directory.specialSlotHash(slot);
    const bool sealed = stored && !isZero(*stored);
    // With nothing to bind, an unsealed slot passes and a sealed one fails, so a requirements blob
    // removed after signing is caught.
    if (!bound) {
        if (sealed) return what + " is sealed by the signature but missing";
        return std::nullopt;
    }
    // Bytes that exist but are not sealed fail too: the signature must cover everything present.
    if (!sealed) return what + " is not sealed by the signature";
    // The bound bytes are hashed with the directory's own hash type, so the comparison also fails
    // if the stored hash has another length.
    if (digestOf(directory.hashType, *bound) != *stored) return what + " was modified";
    return std::nullopt;
}

// The CMS signature a signed CodeDirectory carries (a blob of its own after
// the 8-byte blob header): every signer's signed attributes must verify with
// the certificate the message carries, and their messageDigest must be the
// digest of the primary CodeDirectory. Whose certificate it is stays
// unchecked: there is no trust anchor here. An empty blob is no signature.
std::optional<std::string> checkMessage(const std::string& blob, const platform::CodeDirectory& primary) {
    // A blob of exactly 8 bytes is a header with nothing inside, treated like no blob at all.
    if (blob.size() <= 8) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data()) + 8;
    const unsigned char* cursor = bytes;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> message(
        d2i_CMS_ContentInfo(nullptr, &cursor, long(blob.size() - 8)), CMS_ContentInfo_free);
    if (!message) return std::string("its CMS signature cannot be read");
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1) return std::string("its CMS signature has no signer");
    // Matches each signer to a certificate carried in the message itself; a negative result means
    // some signer had none.
    if (CMS_set1_signers_certs(message.get(), nullptr, 0) < 0)
        return std::string("its CMS signature names a signer it does not carry");
    // Every signer is checked, and the first one that fails ends the check with its reason.
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
        X509_ALGOR* digestAlgorithm = nullptr;
        CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
        const ASN1_OBJECT* object = nullptr;
        if (digestAlgorithm) X509_ALGOR_get0(&object, nullptr, nullptr, digestAlgorithm);
        const EVP_MD* md = object ? EVP_get_digestbyobj(object) : nullptr;
        if (!md) return std::string("its CMS signature uses an unknown digest");
        // Looks for the messageDigest attribute among the signer's signed attributes; -1 starts
        // the search from the first.
        const int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_messageDigest, -1);
        X509_ATTRIBUTE* attribute = at >= 0 ? CMS_signed_get_attr(signer, at) : nullptr;
        ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
        if (!value || value->type != V_ASN1_OCTET_STRING) return std::string("its CMS signature binds no digest");
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The primary CodeDirectory is hashed with the signer's own digest algorithm, not the
        // directory's hash type, so a signer using SHA-256 is compared against a SHA-256 digest.
        if (EVP_Digest(primary.bytes.data(), primary.bytes.size(), digest, &length, md, nullptr) != 1)
            return std::string("its CMS signature uses an unknown digest");
        const ASN1_OCTET_STRING* stored = value->value.octet_string;
        // Length is compared first, so a stored digest of another size fails before any bytes are
        // compared.
        if (ASN1_STRING_length(stored) != int(length) ||
            std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(stored)), length) !=
                std::string_view(reinterpret_cast<const char*>(digest), length))
            return std::string("its CMS signature was made for another CodeDirectory");
        // Runs last, after the digest binding, so the signed attributes holding that digest are
        // what the signer's key must have signed.
        if (CMS_SignerInfo_verify(signer) != 1) return std::string("its CMS signature does not verify");
    }
    return std::nullopt;
}

// The page hashes of one CodeDirectory against the image.
std::optional<std::string> checkPages(int fd, std::uint64_t imageOffset, std::uint64_t imageSize,
                                      const platform::CodeDirectory& directory) {
    // The code limit is checked against this image's size, not the whole file's, so a slice cannot
    // hash bytes of the next one.
    if (directory.codeLimit > imageSize) return std::string("its code limit lies past the end of the code");
    // A page size exponent of zero means one page covering the whole code limit; the max with 1
    // keeps a zero code limit from dividing by zero, giving zero pages.
    const std::uint64_t page = directory.pageSizeLog2 ? (std::uint64_t(1) << directory.pageSizeLog2)
                                                      : std::max<std::uint64_t>(directory.codeLimit, 1);
    // Rounds up, so a partial last page counts: a code limit of 10000 with 4096-byte pages gives 3
    // pages, the last one 1808 bytes.
    const std::uint64_t pages = (directory.codeLimit + page - 1) / page;
    if (pages != directory.codeSlots) return std::string("its page count does not match its code limit");

    // Read whole pages in blocks of about 1 MiB.
    const std::uint64_t pagesPerRead = std::max<std::uint64_t>(1, readBlock / page);
    // With 4096-byte pages, each read covers 256 pages; a single page larger than 1 MiB is read
    // one page per pass.
    for (std::uint64_t first = 0; first < pages; first += pagesPerRead) {
        const std::uint64_t start = first * page;
        // The last read stops at the code limit, so it may end partway through a page.
        const std::uint64_t length = std::min(pagesPerRead * page, directory.codeLimit - start);
        const auto bytes = platform::readExactly(fd, static_cast<std::size_t>(length), imageOffset + start);
        if (!bytes) return std::string("its code cannot be read");
        for (std::uint64_t at = 0, n = first; at < length; at += page, ++n) {
            const std::string_view pageBytes = std::string_view(*bytes).substr(at, page);
            // Page n is compared with code slot n; the final page may be short, and it is hashed
            // as it stands.
            if (digestOf(directory.hashType, pageBytes) != directory.codeSlotHash(static_cast<std::uint32_t>(n)))
                return "page " + std::to_string(n) + " of its code was modified";
        }
    }
    return std::nullopt;
}

// One signed image: a slice of a universal file, or the whole thin file.
std::optional<std::string> verifyImage(int fd, std::uint64_t offset, std::uint64_t size, const std::string& name,
                                       const Options& options, const BundleContext* context,
                                       std::vector<std::string>* cdhashes) {
    // Every error from here on is prefixed with the image's name, so a universal file's message
    // says which slice failed.
    const auto signature = platform::readEmbeddedSignature(fd, offset, size);
    if (!signature) return name + " is not signed, or its signature is damaged";
    const auto fail = [&](const std::string& why) { return std::optional<std::string>(name + ": " + why); };

    // Strict mode requires the signature to sit exactly at the end of the __LINKEDIT segment,
    // leaving no room for bytes after it within that segment.
    if (options.strict) {
        if (!signature->linkeditEnd) return fail("it has no __LINKEDIT segment");
        if (std::uint64_t(signature->dataOffset) + signature->dataSize != *signature->linkeditEnd)
            return fail("its signature does not end its __LINKEDIT segment");
    }
    // Every CodeDirectory the signature carries is checked in full, not only the primary one, so
    // an alternate directory with a different hash type cannot go stale.
    for (const auto& directory : signature->codeDirectories) {
        // The stored hash size must match the size the hash type gives, since code slot hashes are
        // compared byte for byte against digests of that size.
        if (digestSize(directory.hashType) == 0 || digestSize(directory.hashType) != directory.hashSize)
            return fail("a CodeDirectory uses an unknown hash");
        if (directory.version < oldestVersion || directory.version > newestVersion)
            return fail("a CodeDirectory has a version this check does not know");
        // Checked before the equality test below only to give the more exact message when the
        // limit overshoots.
        if (directory.codeLimit > signature->dataOffset) return fail("its code limit covers its own signature");
        // Every byte before the signature is code the pages must cover.
        if (directory.codeLimit != signature->dataOffset)
            return fail("its code limit leaves code before the signature unsealed");
        if (auto why = checkPages(fd, offset, size, directory)) return fail(*why);

        // These three are blobs of the signature itself, looked up by slot number; a missing blob
        // is passed on as no bytes.
        for (const auto& [slot, what] :
             {std::pair{requirementsSlot, "its requirements"}, std::pair{entitlementsSlot, "its entitlements"},
              std::pair{derEntitlementsSlot, "its DER entitlements"}}) {
            const auto* blob = blobOfType(*signature, slot);
            if (auto why = checkSlot(directory, slot, blob ? std::optional(blob->bytes) : std::nullopt, what))
                return fail(*why);
        }
        // The Info.plist and resource seal are bound only when the code is a bundle's main
        // executable; bare Mach-O files carry no context.
        if (context) {
            if (auto why = checkSlot(directory, infoSlot, context->infoPlist, "the bundle's Info.plist"))
                return fail(*why);
            if (auto why = checkSlot(directory, resourcesSlot, context->codeResources, "the resource seal"))
                return fail(*why);
        }
        // Each directory adds one cdhash: the first 20 bytes of the digest of its bytes in its own
        // hash type, so a file with SHA-1 and SHA-256 directories gives two.
        if (cdhashes) cdhashes->push_back(digestOf(directory.hashType, directory.bytes).substr(0, 20));
    }
    // The CMS blob is checked against the primary CodeDirectory alone, once all directories have
    // passed.
    if (const auto* message = blobOfType(*signature, cmsSlot))
        if (auto why = checkMessage(message->bytes, signature->codeDirectory)) return fail(*why);
    return std::nullopt;
}

// A universal file's records lie in order, aligned, apart, and end the file.
std::optional<std::string> checkLayout(const MachO::FatFile& fat, std::uint32_t magic) {
    // The first slice may start only after the header and its records: with two 20-byte records
    // that is 8 + 40 = 48 bytes; the 0xCAFEBABF magic uses 32-byte records instead.
    std::uint64_t cursor = 8 + fat.slices.size() * (magic == 0xCAFEBABF ? 32 : 20);
    for (const auto& slice : fat.slices) {
        // The record's alignment is a power of two exponent: 14 requires an offset that is a
        // multiple of 16384.
        if (slice.offset % (std::uint64_t(1) << slice.alignment) != 0)
            return std::string("a slice is not aligned as its record says");
        if (slice.offset < cursor) return std::string("its slices overlap or are out of order");
        // Each slice must begin at or after the end of the one before, so records out of offset
        // order fail as overlaps.
        cursor = slice.offset + slice.size;
    }
    // After the loop the cursor is the end of the last slice, which must be exactly the file's
    // size.
    if (cursor != fat.fileSize) return std::string("bytes follow its last slice");
    // Which of two Apple silicon slices runs is the system's choice, while a
    // seal names the code of one: the other could be any code.
    if (std::count_if(fat.slices.begin(), fat.slices.end(),
                      [](const MachO::Slice& slice) { return slice.cpuType == cpuTypeARM64; }) > 1)
        return std::string("it holds more than one Apple silicon slice");
    return std::nullopt;
}

} // namespace

// Bytes a digest of each CodeDirectory hash type has; 0 marks a type this check does not know.
std::size_t digestSize(std::uint8_t type) {
    switch (type) {
        case 1:
            return 20;
        case 2:
            return 32;
        case 3:
            return 20;
        case 4:
            return 48;
        default:
            return 0;
    }
}

// Returns an empty string if the type is unknown or hashing fails.
std::string digestOf(std::uint8_t type, std::string_view bytes) {
    Hasher hasher(type);
    hasher.add(bytes);
    return hasher.finish();
}

// Nothing when the path is not a regular file that can be opened, a read falls short, or the type
// is unknown.
std::optional<std::string> digestOfFile(std::uint8_t type, const std::string& path) {
    const platform::OpenFile file(path);
    const auto size = platform::regularFileSize(file.fd());
    if (!size) return std::nullopt;
    Hasher hasher(type);
    // A zero-size file reads nothing and gets the digest of empty input.
    for (std::uint64_t at = 0; at < *size; at += readBlock) {
        const auto bytes = platform::readExactly(file.fd(), std::min<std::uint64_t>(readBlock, *size - at), at);
        if (!bytes) return std::nullopt;
        hasher.add(*bytes);
    }
    std::string digest = hasher.finish();
    if (digest.empty()) return std::nullopt;
    return digest;
}

std::optional<std::string> verifyCode(const std::string& path, const Options& options, const BundleContext* context,
                                      std::vector<std::string>* cdhashes) {
    struct stat status {};
    // lstat is used so that a link at the path is refused as not a regular file instead of being
    // followed.
    if (::lstat(path.c_str(), &status) != 0) return path + " does not exist";
    if (!S_ISREG(status.st_mode)) return path + " is not a regular file";
    const platform::OpenFile file(path);
    const auto size = platform::regularFileSize(file.fd());
    if (!size) return path + " cannot be read";
    // The first four bytes are read big-endian and compared with the magic values in that byte
    // order.
    const auto head = platform::readExactly(file.fd(), 4, 0);
    if (!head) return path + " is not a Mach-O file";
    const auto* b = reinterpret_cast<const unsigned char*>(head->data());
    const std::uint32_t magic =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];

    // Both universal magics go through the same parsing; only the strict layout check uses the
    // magic to size its records.
    if (magic == 0xCAFEBABE || magic == 0xCAFEBABF) {
        const auto fat = MachO::fatFile(file.fd());
        if (!fat) return path + ": its universal header is damaged";
        if (options.strict)
            if (auto why = checkLayout(*fat, magic)) return path + ": " + *why;
        // The slice that runs here: the first arm64 one (arm64e is another ABI), else the first.
        std::size_t running = 0;
        // Walking backwards lets each match overwrite the last, so the lowest-indexed arm64 slice
        // not marked arm64e wins, comparing the subtype without its top 8 bits; with no such
        // slice, slice 0 is taken.
        for (std::size_t i = fat->slices.size(); i-- > 0;)
            if (fat->slices[i].cpuType == cpuTypeARM64 && (fat->slices[i].cpuSubtype & 0x00FFFFFF) != cpuSubtypeARM64E)
                running = i;
        // Every slice is verified, though only the running one reports cdhashes, and slices are
        // numbered from 1 in messages.
        for (std::size_t i = 0; i < fat->slices.size(); ++i) {
            const auto& slice = fat->slices[i];
            const std::string name = path + " (slice " + std::to_string(i + 1) + ", " + cpuName(slice.cpuType) + ")";
            if (auto why = verifyImage(file.fd(), slice.offset, slice.size, name, options, context,
                                       i == running ? cdhashes : nullptr))
                return why;
        }
        return std::nullopt;
    }
    // These four magics are read as a thin image, verified as a single image spanning the whole
    // file.
    if (magic == 0xCFFAEDFE || magic == 0xCEFAEDFE || magic == 0xFEEDFACF || magic == 0xFEEDFACE)
        return verifyImage(file.fd(), 0, *size, path, options, context, cdhashes);
    return path + " is not a Mach-O file";
}

} // namespace brightnook::SignatureCheck::detail

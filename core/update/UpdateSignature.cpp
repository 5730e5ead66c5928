/*
 * Builds the text a release manifest's signature covers, and signs and checks it with Ed25519
 * through OpenSSL's EVP interface. Keys and signatures pass between this code and OpenSSL as raw
 * bytes in string_views, and Base64 appears only in the manifest's signature field. sign and
 * verify both go through message(), which lowers the digest's case, so a manifest whose digest is
 * in upper case still verifies. The SHA-256 helpers give the lower-case hex form that message()
 * and the archive check compare.
 */
#include "core/update/UpdateSignature.h"

#include "core/platform/FileReads.h"
#include "core/update/Base64.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <unistd.h>

namespace brightnook::UpdateSignature {

namespace {

// Raw Ed25519 public and private keys are both 32 bytes long.
constexpr std::size_t keyLength = 32;
constexpr std::size_t signatureLength = 64;
// The buffer sha256OfDescriptor reads into, so a large archive is hashed without being held whole
// in memory.
constexpr std::size_t chunkSize = 1 << 20;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Each byte becomes two digits, the high half first; for example 0x3f becomes "3f".
std::string hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t index = 0; index < count; ++index) {
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 15];
    }
    return text;
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A wrong length is refused here, before OpenSSL sees the bytes.
Key privateKeyFrom(std::string_view raw) {
    if (raw.size() != keyLength) return nullptr;
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(raw), raw.size()));
}

} // namespace

std::string message(const UpdateManifest& manifest) {
    std::string text;
    text += formatTag;
    text += '\n';
    text += bundleID;
    text += '\n';
    text += manifest.version + '\n';
    text += std::to_string(manifest.build) + '\n';
    text += std::to_string(manifest.size) + '\n';
    text += lowercasedASCII(manifest.sha256) + '\n';
    text += manifest.minimumSystem + '\n';
    // Hashing the notes keeps the message at eight lines even when the notes contain line feeds.
    // Absent notes and empty notes hash the same text, so they give the same message.
    text += sha256(manifest.notes.value_or(std::string()));
    return text;
}

bool verifyMessage(std::string_view message, std::string_view signature, std::string_view publicKey) {
    if (publicKey.size() != keyLength || signature.size() != signatureLength) return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
    if (!key) return false;
    const Digest context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest argument is null and verification must be
    // the one-shot EVP_DigestVerify call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 is a valid signature; 0 and negative values are failures.
    return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) == 1;
}

std::optional<std::string> signMessage(std::string_view message, std::string_view privateKey) {
    const Key key = privateKeyFrom(privateKey);
    if (!key) return std::nullopt;
    const Digest context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
    std::string signature(signatureLength, '\0');
    std::size_t length = signature.size();
    // An Ed25519 signature is always 64 bytes. Any other length OpenSSL reports is treated as a
    // failure.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytesOf(message),
                       message.size()) != 1 ||
        length != signatureLength)
        return std::nullopt;
    return signature;
}

bool verify(const UpdateManifest& manifest, std::string_view publicKey) {
    // Bad Base64 ends in false before any key is built.
    const auto signature = decodeBase64(manifest.signature);
    return signature && verifyMessage(message(manifest), *signature, publicKey);
}

std::optional<UpdateManifest> sign(const UpdateManifest& manifest, std::string_view privateKey) {
    UpdateManifest copy = manifest;
    // The lowered digest is also stored in the copy, so the field it returns matches the signed
    // message exactly.
    copy.sha256 = lowercasedASCII(copy.sha256);
    const auto signature = signMessage(message(copy), privateKey);
    if (!signature) return std::nullopt;
    copy.signature = encodeBase64(*signature);
    return copy;
}

std::string newPrivateKey() {
    // Returns an empty string when key generation or export fails, so a caller can tell failure by
    // the length.
    EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    const Key key(made);
    std::string raw(keyLength, '\0');
    std::size_t length = raw.size();
    if (!key || EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != keyLength)
        return {};
    return raw;
}

std::optional<std::string> publicKey(std::string_view privateKey) {
    const Key key = privateKeyFrom(privateKey);
    if (!key) return std::nullopt;
    std::string raw(keyLength, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != keyLength)
        return std::nullopt;
    return raw;
}

std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

std::optional<std::string> sha256OfDescriptor(int fd, std::error_code& error) {
    error.clear();
    // The error is cleared first, so it stays empty on success. Only a failed set-up is reported
    // as not_enough_memory.
    const Digest context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return std::nullopt;
    }
    std::vector<char> chunk(chunkSize);
    off_t offset = 0;
    for (;;) {
        // pread at an explicit offset leaves the descriptor's own offset alone, and always starts
        // from byte 0, wherever the descriptor was left.
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
        // A read interrupted by a signal is retried at the same offset. A return of 0 means the
        // end of the file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(digest, length);
}

std::optional<std::string> sha256OfFile(const std::string& path, std::error_code& error) {
    const platform::OpenFile file(path);
    if (file.fd() < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    // Anything that is not a regular file, such as a pipe or a device, is refused as
    // invalid_argument before being read.
    if (!platform::regularFileSize(file.fd())) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    return sha256OfDescriptor(file.fd(), error);
}

} // namespace brightnook::UpdateSignature

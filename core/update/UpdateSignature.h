// The signed message of a release, its Ed25519 signature, and the SHA-256
// digest of a file in hexadecimal.
#pragma once

#include "core/update/UpdateManifest.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brightnook::UpdateSignature {

// The application's bundle identifier: the second line of the signed message
// and the identifier that the running copy and a downloaded one must have.
inline constexpr std::string_view bundleID = "com.oakhollow.brightnook";

// The first line of the signed message: names the product and the update
// format (version 1). Changing it invalidates every manifest signed before.
inline constexpr std::string_view formatTag = "Brightnook Update v01";
static_assert(formatTag.size() == 21);

// The eight lines that are signed, joined by line feeds (none after the
// last): the format tag, bundleID, version, build and size in decimal, sha256
// in lower case, minimumSystem, and the SHA-256 in hex of notes (of the
// empty text when absent). The signature itself is not part of it.
std::string message(const UpdateManifest& manifest);

// Whether the manifest's signature (strict Base64 of 64 bytes) is a valid
// Ed25519 signature of message(manifest) under the raw 32-byte public key.
// Every failure (bad key, bad Base64, wrong length, wrong signature) is false.
bool verify(const UpdateManifest& manifest, std::string_view publicKey);

// The Ed25519 layer beneath verify and sign, on raw bytes: whether
// `signature` (64 bytes) signs `message` under the 32-byte public key; and
// the signature of `message` with the 32-byte private key (nothing for a bad
// key).
bool verifyMessage(std::string_view message, std::string_view signature, std::string_view publicKey);
std::optional<std::string> signMessage(std::string_view message, std::string_view privateKey);

// The signed copy of a manifest: sha256 lowered, then the Base64 signature of
// its message made with the raw 32-byte private key. Nothing for a bad key.
std::optional<UpdateManifest> sign(const UpdateManifest& manifest, std::string_view privateKey);

// A fresh random raw private key (32 bytes).
std::string newPrivateKey();

// The raw public key (32 bytes) of a raw private key; nothing for bad bytes.
std::optional<std::string> publicKey(std::string_view privateKey);

// SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256(std::string_view bytes);

// SHA-256 of a file's content read in chunks of at most 1 MiB. The file is
// opened without blocking and must be a regular file. Nothing, with `error`
// set, when it cannot be opened or read.
std::optional<std::string> sha256OfFile(const std::string& path, std::error_code& error);

// The same for an open descriptor, read from offset 0 to its end with
// positioned reads (the descriptor's offset is left alone).
std::optional<std::string> sha256OfDescriptor(int fd, std::error_code& error);

} // namespace brightnook::UpdateSignature

// A published release as the update server describes it in "latest.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brightnook {

struct UpdateManifest {
    std::string version;              // as users see it; used in messages only
    std::int64_t build = 0;           // the only thing compared with the running build
    std::int64_t size = 0;            // archive length in bytes
    std::string sha256;               // archive digest, 64 hex digits
    std::string minimumSystem;        // dotted version of the system the release needs
    std::optional<std::string> notes; // release notes; absent is not the empty text
    std::string signature;            // Base64 of the Ed25519 signature

    bool operator==(const UpdateManifest&) const = default;
};

// Strict JSON: one object with "version", "sha256", "minimumSystem" and
// "signature" as strings and "build" and "size" as integers that fit a signed
// 64-bit integer; "notes" a string, missing or null (both absent). Unknown
// keys are ignored. Anything else (bad JSON, a missing key, a wrong type, a
// number that is not a whole number in range) gives nothing.
std::optional<UpdateManifest> decodeManifest(std::string_view json);

// The same keys with the same types; "notes" left out when absent. JSON
// holds only UTF-8 text: a byte that is not valid UTF-8 is written as U+FFFD,
// so only a manifest whose texts are all valid reads back unchanged.
std::string encodeManifest(const UpdateManifest& manifest);

// Whether `text` is valid UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool isValidUtf8(std::string_view text);

} // namespace brightnook

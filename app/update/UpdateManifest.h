// A published release as the update server describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brightnook {

struct UpdateManifest {
    std::string version;                // as users see it
    std::int64_t build = 0;             // the only thing compared with the running build
    std::int64_t size = 0;              // archive length in bytes
    std::string sha256;                 // archive digest, 64 hex digits
    std::string minimumSystem;          // dotted system version
    std::optional<std::string> notes;   // release notes
    std::string signature;              // Base64 Ed25519 signature

    bool operator==(const UpdateManifest&) const = default;
};

} // namespace brightnook

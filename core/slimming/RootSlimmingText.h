// The words the helper writes: bytes as hexadecimal words that need no
// quoting, identities as numbers, and how identities compare. The request's
// text form and the helper's record are made of them.
#pragma once

#include "core/platform/FixedFolders.h"
#include "core/slimming/RootSlimming.h"

#include <optional>
#include <string>

namespace brightnook::RootSlimming::detail {

std::string hex(const std::string& bytes);

// Refuses a NUL (every system call would see the bytes before it alone) and
// more than `limit` bytes.
std::optional<std::string> unhex(const std::string& word, std::size_t limit = maximumPath);

std::string word(const SlimIdentity& identity);
std::optional<SlimIdentity> identityFrom(const std::string& text);

inline SlimIdentity slimIdentity(const platform::FileIdentity& identity) {
    return {identity.device, identity.inode, identity.birth};
}

// Identities match exactly: an unknown birth time matches only an unknown one.
inline bool same(const std::optional<platform::FileIdentity>& found, const SlimIdentity& expected) {
    return found && slimIdentity(*found) == expected;
}

inline bool same(const SlimIdentity& one, const SlimIdentity& other) { return one == other; }

} // namespace brightnook::RootSlimming::detail

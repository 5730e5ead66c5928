// The bytes of a file that no clone of it shares: what removing it really frees
// on a file system where files can share their data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brightnook::platform {

// The sum of the file's extents that the file system does not mark as shared
// with another file. Nothing when the path is not a regular file (a symbolic
// link is not followed), cannot be opened, or lives on a file system that
// cannot list extents.
std::optional<std::int64_t> privateSize(const std::string& path);

} // namespace brightnook::platform

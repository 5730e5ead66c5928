// How much disk space a tree occupies, when an item was last modified, and
// how full a volume is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brightnook::DiskUsage {

struct Measurement {
    std::int64_t size = 0;              // allocated bytes
    std::optional<std::int64_t> newest; // newest modification time, seconds since 1970

    bool operator==(const Measurement&) const = default;
};

// Allocated bytes of every item in the tree at `path` (symbolic links are not
// followed; a file with several hard links counts at every link; folders add
// their times but not their own blocks) and the newest modification time in
// it. Runs under the watchdog: a tree that stalls yields what was counted
// until then, and its path joins the held-up list. Never fails: what cannot be
// read counts as nothing.
Measurement measure(const std::string& path);

// The size of measure(path).
std::int64_t allocatedSize(const std::string& path);

// The modification time of the item itself (a symbolic link answers for
// itself), under the watchdog; nullopt when it cannot be read or stalls.
std::optional<std::int64_t> modificationDate(const std::string& path);

struct VolumeSpace {
    std::int64_t free = 0, total = 0; // bytes available to the user, bytes in all
    bool operator==(const VolumeSpace&) const = default;
};

// The space of the volume holding `path`; nullopt when it cannot be read.
std::optional<VolumeSpace> volumeSpace(const std::string& path);

// The bytes in use on the volume holding `path`: its blocks minus its free
// blocks. Blocks kept back for the superuser (ext4 reserves some) are free,
// not used, so this is not total minus available. Nullopt when unreadable.
std::optional<std::int64_t> usedSpace(const std::string& path);

} // namespace brightnook::DiskUsage

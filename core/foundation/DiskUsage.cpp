#include "core/foundation/DiskUsage.h"

#include "core/foundation/Patience.h"
#include "core/platform/TreeWalk.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace brightnook::DiskUsage {

namespace {

// One measurement, shared between the caller and the watched walk: an
// abandoned walk may still add to it after the caller took its copy.
struct Tally {
    std::mutex lock;
    std::int64_t size = 0;
    std::int64_t newest = 0;
};

// Walks relative to folder descriptors, so depth and path length do not
// matter, and stays on the tree's own volume: what is mounted inside belongs
// to another volume and is not counted.
void walk(const std::string& path, Tally& tally, Patience& patience) {
    using Entry = platform::DirectoryEntry;
    platform::walkTree(path, [&](const Entry& entry) {
        if (patience.isAbandoned()) return false;
        patience.beat();
        if (entry.otherVolume) return true;
        std::lock_guard guard(tally.lock);
        // A folder adds its time, never its own blocks.
        if (entry.type != Entry::Type::folder) tally.size += entry.allocated;
        tally.newest = std::max(tally.newest, entry.modified);
        return true;
    });
}

} // namespace

Measurement measure(const std::string& path) {
    auto tally = std::make_shared<Tally>();
    Patience::run(path, Patience::limit, [path, tally](Patience& patience) { walk(path, *tally, patience); });

    std::lock_guard guard(tally->lock);
    Measurement result;
    result.size = tally->size;
    if (tally->newest >= 1) result.newest = tally->newest;
    return result;
}

std::int64_t allocatedSize(const std::string& path) { return measure(path).size; }

std::optional<std::int64_t> modificationDate(const std::string& path) {
    auto answer = Patience::run(path, Patience::limit, [path](Patience&) -> std::optional<std::int64_t> {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
        return static_cast<std::int64_t>(status.st_mtim.tv_sec);
    });
    return answer ? *answer : std::nullopt;
}

namespace {

// Blocks of a statvfs answer in bytes, capped at the largest count.
std::int64_t blockBytes(const struct statvfs& status, unsigned long long blocks) {
    const unsigned long long unit = status.f_frsize;
    constexpr auto most = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    if (unit != 0 && blocks > most / unit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * unit);
}

} // namespace

std::optional<VolumeSpace> volumeSpace(const std::string& path) {
    struct statvfs status;
    if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
    return VolumeSpace{.free = blockBytes(status, status.f_bavail), .total = blockBytes(status, status.f_blocks)};
}

std::optional<std::int64_t> usedSpace(const std::string& path) {
    struct statvfs status;
    if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
    const unsigned long long used = status.f_blocks > status.f_bfree ? status.f_blocks - status.f_bfree : 0;
    return blockBytes(status, used);
}

} // namespace brightnook::DiskUsage

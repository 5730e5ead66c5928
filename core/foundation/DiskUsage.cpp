#include "core/foundation/DiskUsage.h"

#include "core/foundation/Patience.h"

#include <algorithm>
#include <fts.h>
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

void walk(const std::string& path, Tally& tally, Patience& patience)
{
    std::string copy = path;
    char* roots[] = { copy.data(), nullptr };
    FTS* traversal = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (traversal == nullptr) return;

    while (FTSENT* entry = fts_read(traversal)) {
        if (patience.isAbandoned()) break;
        patience.beat();
        if (entry->fts_statp == nullptr || entry->fts_info > FTS_SLNONE) continue;
        const struct stat& status = *entry->fts_statp;
        switch (entry->fts_info) {
        case FTS_F:
        case FTS_SL:
        case FTS_SLNONE:
        case FTS_DEFAULT: {
            std::lock_guard guard(tally.lock);
            tally.size += static_cast<std::int64_t>(status.st_blocks) * 512;
            tally.newest = std::max<std::int64_t>(tally.newest, status.st_mtim.tv_sec);
            break;
        }
        case FTS_D: {
            // A folder adds its time, never its own blocks.
            std::lock_guard guard(tally.lock);
            tally.newest = std::max<std::int64_t>(tally.newest, status.st_mtim.tv_sec);
            break;
        }
        default:
            break;
        }
    }
    fts_close(traversal);
}

} // namespace

Measurement measure(const std::string& path)
{
    auto tally = std::make_shared<Tally>();
    Patience::run(path, Patience::limit, [path, tally](Patience& patience) { walk(path, *tally, patience); });

    std::lock_guard guard(tally->lock);
    Measurement result;
    result.size = tally->size;
    if (tally->newest >= 1) result.newest = tally->newest;
    return result;
}

std::int64_t allocatedSize(const std::string& path) { return measure(path).size; }

std::optional<std::int64_t> modificationDate(const std::string& path)
{
    auto answer = Patience::run(path, Patience::limit, [path](Patience&) -> std::optional<std::int64_t> {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
        return static_cast<std::int64_t>(status.st_mtim.tv_sec);
    });
    return answer ? *answer : std::nullopt;
}

std::optional<VolumeSpace> volumeSpace(const std::string& path)
{
    struct statvfs status;
    if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
    const auto bytes = [&](unsigned long long blocks) {
        const unsigned long long unit = status.f_frsize;
        constexpr auto most = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
        if (unit != 0 && blocks > most / unit) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(blocks * unit);
    };
    return VolumeSpace { .free = bytes(status.f_bavail), .total = bytes(status.f_blocks) };
}

} // namespace brightnook::DiskUsage

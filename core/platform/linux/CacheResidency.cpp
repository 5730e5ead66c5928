/*
 * Snapshots, at construction, which pages of an open file already sit in the page cache, so that
 * pages a later read pulled in can be given back to the kernel while pages cached beforehand stay.
 * The constructor maps the file read-only and asks mincore about it in segments. dropReadIn walks
 * that snapshot over a read range and advises the kernel to drop each run of pages that were not
 * cached before. If any step fails, known_ stays false and dropReadIn does nothing.
 */
#include "core/platform/CacheResidency.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace brightnook::platform {

namespace {
// Pages asked of mincore at a time: 64 MiB of 4 KiB pages.
constexpr std::int64_t segmentPages = 16384;
} // namespace

CacheResidency::CacheResidency(int fd, std::int64_t size) : fd_(fd), pageSize_(::sysconf(_SC_PAGESIZE)) {
    if (size <= 0 || pageSize_ <= 0) return;
    // Mapping touches no page; mincore only looks.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return;
    // Rounds up: 10000 bytes in 4096-byte pages is 3 pages, the last one partly filled.
    const std::int64_t pages = (size + pageSize_ - 1) / pageSize_;
    cachedBefore_.assign(static_cast<std::size_t>(pages), false);
    std::vector<unsigned char> vector(static_cast<std::size_t>(std::min(pages, segmentPages)));
    bool ok = true;
    for (std::int64_t first = 0; first < pages && ok; first += segmentPages) {
        const std::int64_t count = std::min(segmentPages, pages - first);
        auto* start = static_cast<char*>(map) + first * pageSize_;
        const std::int64_t bytes = std::min(count * pageSize_, size - first * pageSize_);
        ok = ::mincore(start, static_cast<std::size_t>(bytes), vector.data()) == 0;
        for (std::int64_t i = 0; ok && i < count; ++i)
            cachedBefore_[static_cast<std::size_t>(first + i)] = (vector[static_cast<std::size_t>(i)] & 1) != 0;
    }
    ::munmap(map, static_cast<std::size_t>(size));
    known_ = ok;
}

void CacheResidency::dropReadIn(std::int64_t offset, std::int64_t length) const {
    if (!known_ || length <= 0) return;
    const auto pages = static_cast<std::int64_t>(cachedBefore_.size());
    // Every page the range touches (reads start on page bounds).
    std::int64_t page = offset / pageSize_;
    // Ends at the page holding the range's last byte, capped by the snapshot: offset 4096 with
    // length 5000 covers pages 1 and 2.
    const std::int64_t end = std::min(pages, (offset + length + pageSize_ - 1) / pageSize_);
    while (page < end) {
        while (page < end && cachedBefore_[static_cast<std::size_t>(page)]) ++page;
        const std::int64_t runStart = page;
        while (page < end && !cachedBefore_[static_cast<std::size_t>(page)]) ++page;
        if (page > runStart)
            ::posix_fadvise(fd_, static_cast<off_t>(runStart * pageSize_),
                            static_cast<off_t>((page - runStart) * pageSize_), POSIX_FADV_DONTNEED);
    }
}

} // namespace brightnook::platform

#include "core/platform/PrivateSize.h"

#include "core/platform/Descriptor.h"
#include "core/platform/FileReads.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::platform {

namespace {

constexpr std::uint32_t kExtentsPerCall = 128;

} // namespace

std::optional<std::int64_t> privateSize(const std::string& path) {
    // Non-blocking so that a FIFO in the file's place cannot hang the caller.
    // Also a path past PATH_MAX, opened in pieces.
    const Descriptor file(openAnyLength(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;

    const std::size_t bytes = sizeof(struct fiemap) + kExtentsPerCall * sizeof(struct fiemap_extent);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
    auto* map = reinterpret_cast<struct fiemap*>(buffer.get());

    std::int64_t total = 0;
    std::uint64_t start = 0;
    for (;;) {
        std::fill(buffer.get(), buffer.get() + bytes, 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        // Delayed allocations are written out first, so they show as extents.
        map->fm_flags = start == 0 ? FIEMAP_FLAG_SYNC : 0;
        map->fm_extent_count = kExtentsPerCall;
        int result;
        do {
            result = ::ioctl(file.get(), FS_IOC_FIEMAP, map);
        } while (result < 0 && errno == EINTR);
        if (result < 0) return std::nullopt;
        if (map->fm_mapped_extents == 0) return total;

        bool last = false;
        std::uint64_t next = start;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if (!(extent.fe_flags & FIEMAP_EXTENT_SHARED)) total += static_cast<std::int64_t>(extent.fe_length);
            next = extent.fe_logical + extent.fe_length;
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
        }
        // An answer that does not move forward would loop for ever.
        if (last || next <= start) return total;
        start = next;
    }
}

} // namespace brightnook::platform

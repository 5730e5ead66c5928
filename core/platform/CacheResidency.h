// Which pages of a file were in the page cache before a reader went through
// it, so that the reader can drop again exactly what it brought in and leave
// what others had cached alone.
#pragma once

#include <cstdint>
#include <vector>

namespace brightnook::platform {

class CacheResidency final {
public:
    // Notes the cached pages of the first `size` bytes of the file behind
    // `fd`. When that cannot be learnt, nothing will ever be dropped.
    CacheResidency(int fd, std::int64_t size);

    // Advises the system to drop the pages of [offset, offset + length) that
    // were not cached when this was made.
    void dropReadIn(std::int64_t offset, std::int64_t length) const;

private:
    int fd_;
    std::int64_t pageSize_;
    bool known_ = false;
    std::vector<bool> cachedBefore_; // one per page
};

} // namespace brightnook::platform

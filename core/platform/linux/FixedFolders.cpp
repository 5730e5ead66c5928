#include "core/platform/FixedFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brightnook::platform {

int openFolderWithoutLinks(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // The folders on the way are only passed through, which a folder the
    // user may search but not list allows; the last one is opened to be
    // read when it may be.
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 1;
    while (folder >= 0 && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        const int next = name == ".." ? (errno = EINVAL, -1)
                                      : ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(folder);
        errno = saved;
        folder = next;
    }
    if (folder < 0) return folder;
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return folder;
    ::close(folder);
    return readable;
}

bool onOneMount(int folder, int other) {
    struct statx one {
    }, two{};
    if (::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &one) != 0 ||
        ::statx(other, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &two) != 0)
        return false;
    if (one.stx_dev_major != two.stx_dev_major || one.stx_dev_minor != two.stx_dev_minor) return false;
    // Without mount ids (an old kernel), one device is as far as it can be told.
    if (!(one.stx_mask & STATX_MNT_ID) || !(two.stx_mask & STATX_MNT_ID)) return true;
    return one.stx_mnt_id == two.stx_mnt_id;
}

std::string pathThrough(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

} // namespace brightnook::platform

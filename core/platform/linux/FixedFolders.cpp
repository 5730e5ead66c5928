#include "core/platform/FixedFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brightnook::platform {

namespace {

std::error_code lastError() { return {errno > 0 ? errno : EIO, std::generic_category()}; }

} // namespace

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

std::string pathThrough(int folder) { return "/proc/self/fd/" + std::to_string(folder); }

std::error_code moveBetween(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) != 0) return lastError();
    return {};
}

std::error_code exchangeBetween(int firstFolder, const std::string& first, int secondFolder,
                                const std::string& second) {
    if (::renameat2(firstFolder, first.c_str(), secondFolder, second.c_str(), RENAME_EXCHANGE) != 0) return lastError();
    return {};
}

} // namespace brightnook::platform

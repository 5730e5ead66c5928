#include "core/platform/FileReads.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::platform {

int openForReading(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::optional<std::uint64_t> regularFileSize(int fd)
{
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::string> readExactly(int fd, std::size_t count, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - count) return std::nullopt;
    std::string buffer(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return buffer;
}

OpenFile::~OpenFile()
{
    if (fd_ >= 0) ::close(fd_);
}

} // namespace brightnook::platform

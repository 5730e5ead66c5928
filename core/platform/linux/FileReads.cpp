/*
 * Opens and reads files on Linux, each read giving nullopt on any failure rather than a short or
 * partial result. Opens are retried on EINTR, and openAnyLength hands long paths to the folder
 * chain's openPath. readRegularFile opens the file, measures it with regularFileSize, reads it
 * within a size limit, and closes the descriptor on every way out. OpenFile closes the descriptor
 * it holds when destroyed.
 */
#include "core/platform/FileReads.h"

#include "core/platform/linux/FolderChain.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::platform {

int openForReading(const std::string& path) {
    int fd;
    do {
        // O_NONBLOCK keeps opening a FIFO from waiting for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openAnyLength(const std::string& path, int flags) {
    detail::PathSteps steps;
    // Every step on the way is a folder opened only as a path, and only the last step uses the
    // caller's flags; the whole path is tried first, and pieces are used only on ENAMETOOLONG.
    steps.wayFlags = O_PATH | O_DIRECTORY;
    steps.lastFlags = flags;
    return detail::openPath(path, steps);
}

std::optional<std::uint64_t> regularFileSize(int fd) {
    struct stat status {};
    // Folders, FIFOs and devices give nullopt, so only a regular file's size is ever returned.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::string> readExactly(int fd, std::size_t count, std::uint64_t offset) {
    // Keeps offset + count within off_t: an offset of INT64_MAX - 10 with a count of 16 fails
    // here.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - count) return std::nullopt;
    std::string buffer(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A zero read is the end of the file before `count` bytes, which counts as failure.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return buffer;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maximumSize, bool followLinks) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    const auto size = regularFileSize(fd);
    if (!size || *size > maximumSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    // Sized to the measured length first, so a file that does not change is read without growing
    // the buffer.
    content.resize(static_cast<std::size_t>(*size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            // The file may have grown since it was measured; read on, within the limit.
            if (content.size() >= maximumSize + 1) break;
            // With a limit of 10000 and a measured 9000 bytes that grew, the buffer becomes
            // min(10001, 13096) = 10001: one byte past the limit is enough to tell the file is too
            // big.
            content.resize(std::min(maximumSize + 1, content.size() + 4096));
        }
        const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // More than the limit means the file grew past it while being read.
    if (filled > maximumSize) return std::nullopt;
    content.resize(filled);
    return content;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace brightnook::platform

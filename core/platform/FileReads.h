// Reads of files that come from outside (application bundles, downloads):
// opened without blocking so that a FIFO planted in a file's place cannot hang
// the caller, accepted only when they are regular files, and read at exact
// positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brightnook::platform {

// open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC), retried on EINTR; -1 on failure.
int openForReading(const std::string& path);

// open(path, flags | O_CLOEXEC), retried on EINTR, for a path of any length:
// one too long for one call (past PATH_MAX) is opened in pieces, each
// relative to the folder the piece before reached, with links on the way
// followed as open() follows them. -1 with errno set on failure.
int openAnyLength(const std::string& path, int flags);

// The size of the regular file behind `fd`; nothing for anything else.
std::optional<std::uint64_t> regularFileSize(int fd);

// Exactly `count` bytes at `offset` (EINTR retried, short reads continued);
// nothing when the file ends first or a read fails.
std::optional<std::string> readExactly(int fd, std::size_t count, std::uint64_t offset);

// The whole content of a regular file, opened without blocking so that a FIFO
// or a device in its place cannot hang the reader. Absent for anything but a
// regular file of at most `maximumSize` bytes (also when it grows past that
// while being read); with `followLinks` false, a link at `path` is refused.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maximumSize, bool followLinks = true);

// Closes its descriptor when it goes away.
class OpenFile final {
public:
    explicit OpenFile(const std::string& path) : fd_(openForReading(path)) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace brightnook::platform

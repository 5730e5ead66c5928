// A file in memory that the fuzz targets fill with each input, for readers
// that take a descriptor or a path (reached through /proc).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace brightnook::fuzz {

struct ScratchFile {
    int fd;
    std::string path;
};

// The one scratch file of this run (made on the first call, named `name`),
// now holding exactly `data`. Aborts when it cannot be made or written.
inline const ScratchFile& scratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
    static const ScratchFile file = [name] {
        const int fd = ::memfd_create(name, MFD_CLOEXEC);
        if (fd < 0) std::abort();
        return ScratchFile{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    if (::ftruncate(file.fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    return file;
}

} // namespace brightnook::fuzz

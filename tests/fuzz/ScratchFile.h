// A regular file that the fuzz targets fill with each input, for readers that
// take a descriptor or a path. It is a real file in the temporary folder (not
// a descriptor reached through /proc, which is a link and which readers that
// refuse links would turn away before reading a byte), removed at exit.
#pragma once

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

// The one scratch file of this run (made on the first call, named after
// `name`), now holding exactly `data`. Aborts when it cannot be made or written.
inline const ScratchFile& scratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
    static const ScratchFile file = [name] {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder && folder[0] == '/' ? folder : "/tmp") + "/fuzz-" + name + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) std::abort();
        static const std::string made = pattern;
        std::atexit([] { ::unlink(made.c_str()); });
        return ScratchFile{fd, pattern};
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

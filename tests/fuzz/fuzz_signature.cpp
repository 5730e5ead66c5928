// Hostile bytes through the signature check of a Mach-O file (the signature
// reader of every slice, every CodeDirectory, the page hashes and the strict
// layout rules): any verdict is fine, a crash, a hang or a read outside a
// buffer is not.
#include "core/slimming/SignatureCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace brightnook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("signature", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const auto lenient = SignatureCheck::verify(path, {false, false});
    const auto strict = SignatureCheck::verify(path, {true, false});
    // Strict adds rules; it never accepts what the lenient check refuses.
    if (lenient && !strict) std::abort();
    return 0;
}

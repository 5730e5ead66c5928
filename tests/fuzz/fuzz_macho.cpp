// Hostile bytes through the Mach-O readers and the code-signature reader: any
// answer is fine, a crash, a hang or a read outside a buffer is not.
#include "core/foundation/MachO.h"
#include "core/platform/CodeSigning.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace brightnook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A file in memory; the path form reaches it through /proc.
    static const int fd = ::memfd_create("macho", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    if (const auto fat = MachO::fatFile(fd)) {
        // What the reader accepts, the writer relies on.
        if (fat->fileSize != size || fat->slices.empty() || fat->slices.size() > 16) std::abort();
        for (const auto& slice : fat->slices)
            if (slice.offset + slice.size > size || slice.size < 4 || slice.alignment > 16) std::abort();
        (void)fat->canDropIntel();
    }
    const auto families = MachO::families(path);
    if (size < 8 && !families.empty()) std::abort();
    (void)MachO::isIntelProgramUsingBundledLibraries(path);

    if (const auto signature = platform::readEmbeddedSignature(fd)) {
        const auto& cd = signature->codeDirectory;
        if (cd.hashOffset + std::uint64_t(cd.codeSlots) * cd.hashSize > cd.bytes.size()) std::abort();
    }
    return 0;
}

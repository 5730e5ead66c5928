// Hostile bytes through the Mach-O readers and the code-signature reader: any
// answer is fine, a crash, a hang or a read outside a buffer is not.
#include "ScratchFile.h"
#include "core/foundation/MachO.h"
#include "core/platform/CodeSigning.h"

#include <cstdint>
#include <cstdlib>

using namespace brightnook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& [fd, path] = fuzz::scratchFile("macho", data, size);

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

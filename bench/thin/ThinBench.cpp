// brightnook-thin-bench <universal file> <destination>
// Writes the Apple silicon slices of a universal file to the destination, as
// the slimming tool does, and prints what it kept.
#include "core/foundation/MachO.h"

#include <cstdio>

using namespace brightnook;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <universal file> <destination>\n", argv[0]);
        return 2;
    }
    const auto fat = MachO::fatFile(std::string(argv[1]));
    if (!fat) {
        std::fprintf(stderr, "%s: not a universal file\n", argv[1]);
        return 1;
    }
    if (const auto error = MachO::writeArmOnly(*fat, argv[1], argv[2])) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.message().c_str());
        return 1;
    }
    std::printf("kept %zu arm slice(s), dropped %llu intel bytes\n", fat->armSlices().size(),
                static_cast<unsigned long long>(fat->intelBytes()));
    return 0;
}

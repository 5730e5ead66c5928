// The requests the slimming helper reads as the administrator: whatever
// reaches its standard input must never crash, hang or leak, and what the app
// writes the helper reads back exactly.
#include "core/slimming/RootSlimming.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brightnook;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto requests = RootSlimming::decode(text)) {
        const auto again = RootSlimming::decode(RootSlimming::encode(*requests));
        if (!again || *again != *requests) __builtin_trap();
    }
    return 0;
}

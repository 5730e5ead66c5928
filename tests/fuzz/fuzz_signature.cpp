// Hostile bytes through the signature check of a Mach-O file (the signature
// reader of every slice, every CodeDirectory, the page hashes and the strict
// layout rules): any verdict is fine, a crash, a hang or a read outside a
// buffer is not.
#include "ScratchFile.h"
#include "core/slimming/SignatureCheck.h"

#include <cstdint>
#include <cstdlib>

using namespace brightnook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::scratchFile("signature", data, size).path;
    const auto lenient = SignatureCheck::verify(path, {false, false});
    const auto strict = SignatureCheck::verify(path, {true, false});
    const auto deep = SignatureCheck::verify(path, {false, true});
    // Strict adds rules; it never accepts what the lenient check refuses.
    if (lenient && !strict) std::abort();
    // A deep check is strict: of one file, it says what the strict check says.
    if (deep.has_value() != strict.has_value()) std::abort();
    return 0;
}

// Release manifests from the update server: the JSON decoder, the signed
// message and the signature check. Bad input must never crash, hang or leak.
#include "core/update/Base64.h"
#include "core/update/UpdateManifest.h"
#include "core/update/UpdateSignature.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brightnook;
    static const std::string key = std::string(32, '\x11');
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto manifest = decodeManifest(bytes)) {
        (void)UpdateSignature::message(*manifest);
        (void)UpdateSignature::verify(*manifest, key);
        const auto again = decodeManifest(encodeManifest(*manifest));
        if (!again || *again != *manifest) __builtin_trap(); // what we write we read back
    }
    if (const auto decoded = decodeBase64(bytes)) {
        if (encodeBase64(*decoded) != bytes) __builtin_trap(); // strict: one text per byte string
    }
    return 0;
}

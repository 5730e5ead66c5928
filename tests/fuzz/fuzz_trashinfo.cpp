// Info files in a Trash are written by any program of the desktop; reading one
// must answer with a path or nothing, never crash.
#include "core/platform/Trash.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One scratch trash for the whole run: <tmp>/Trash/{files,info}, and an item
// location whose info file each input replaces.
const std::string& location() {
    static const std::string path = [] {
        char pattern[] = "/tmp/brightnook-fuzz-trash.XXXXXX";
        std::string root = ::mkdtemp(pattern) ? pattern : "/tmp";
        ::mkdir((root + "/.Trash-fuzz").c_str(), 0700);
        ::mkdir((root + "/.Trash-fuzz/files").c_str(), 0700);
        ::mkdir((root + "/.Trash-fuzz/info").c_str(), 0700);
        static std::string kept = root;
        std::atexit([] {
            ::unlink((kept + "/.Trash-fuzz/info/item.trashinfo").c_str());
            for (const char* folder : {"/.Trash-fuzz/files", "/.Trash-fuzz/info", "/.Trash-fuzz", ""})
                ::rmdir((kept + folder).c_str());
        });
        return root + "/.Trash-fuzz/files/item";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    brightnook::platform::Trash::decodePath(text);

    auto info = brightnook::platform::Trash::infoFileFor(location());
    if (!info) std::abort();
    if (FILE* file = std::fopen(info->c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    auto origin = brightnook::platform::Trash::originOf(location());
    if (origin && (origin->empty() || (*origin)[0] != '/')) std::abort();
    return 0;
}

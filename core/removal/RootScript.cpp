#include "core/removal/RootScript.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace brightnook::RootScript {

// chown lives in /bin on this system.
const std::string_view prelude =
    "move() { [ ! -e \"$2\" ] && [ ! -L \"$2\" ] && /bin/mv -n -- \"$1\" \"$2\" && [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; }; "
    "own() { /usr/bin/find -P \"$2\" \\( -type d -o -links 1 \\) -exec /bin/chown -h \"$1\" {} + ; }; "
    "inside() { [ \"$(cd -P -- \"$1\" && /bin/pwd -P)\" = \"$1\" ]; }; ";

std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string freshUUID() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uniform_int_distribution<int> nibble(0, 15);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        int value = nibble(generator);
        if (i == 12) value = 4;                      // version 4
        if (i == 16) value = 8 | (value & 3);        // variant 10xx
        out.push_back(hex[value]);
    }
    return out;
}

Outcome<std::string> makeFolder(const SystemPaths& paths) {
    if (!paths.trashOverride) {
        std::string pattern = "/var/tmp/Brightnook.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            int code = errno > 0 ? errno : EIO;
            return RemovalError::fromCode({code, std::generic_category()});
        }
        return pattern;
    }
    std::string folder = appendingPath(paths.supportDirectory(), "Work-" + freshUUID());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return RemovalError::fromCode(error);
    return folder;
}

}  // namespace brightnook::RootScript

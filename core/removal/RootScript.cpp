#include "core/removal/RootScript.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace brightnook::RootScript {

// chown lives in /bin on this system. `inside` and `here` add a sentinel to
// what pwd prints, so that a folder whose name ends in a line feed still
// compares whole ($(...) strips trailing line feeds).
//
// `carry`, `bring` and `erase` fix the folders they work in before acting:
// they change into one folder and hold the other open (descriptor 3, reached as
// /proc/self/fd/3), and check each against the device and inode it had when the
// script was written, so that swapping a folder higher up for a link changes
// nothing once the check passed.
const std::string_view prelude =
    "move() { [ ! -e \"$2\" ] && [ ! -L \"$2\" ] && /bin/mv -n -- \"$1\" \"$2\" && [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; "
    "}; "
    "own() { /usr/bin/find -P \"$2\" \\( -type d -o -links 1 \\) -exec /bin/chown -h \"$1\" {} + ; }; "
    "inside() { _p=$(cd -P -- \"$1\" && /bin/pwd -P && echo .) && _p=${_p%.} && [ \"${_p%?}\" = \"$1\" ]; }; "
    "ident() { case $2 in *:*:*) _f=%d:%i:%.9W ;; *) _f=%d:%i ;; esac; "
    "[ \"$(/usr/bin/stat -c \"$_f\" -- \"$1\")\" = \"$2\" ]; }; "
    "here() { _p=$(/bin/pwd -P && echo .) && _p=${_p%.} && [ \"${_p%?}\" = \"$1\" ] && { [ -z \"$2\" ] || ident . "
    "\"$2\"; }; }; "
    "carry() { ( cd -P -- \"$5\" && here \"$5\" \"$6\" && exec 3< . && cd -P -- \"$1\" && here \"$1\" \"$2\" && "
    "ident \"./$3\" \"$4\" && /bin/mv -n -T -- \"./$3\" \"/proc/self/fd/3/$3\" && [ ! -e \"./$3\" ] && [ ! -L \"./$3\" "
    "] ); }; "
    "bring() { ( cd -P -- \"$1\" && here \"$1\" \"$2\" && ident \"./$3\" \"$4\" && exec 3< . && cd -P -- \"$5\" && "
    "here \"$5\" && "
    "/bin/mv -n -T -- \"/proc/self/fd/3/$3\" \"./$6\" && [ ! -e \"/proc/self/fd/3/$3\" ] && [ ! -L "
    "\"/proc/self/fd/3/$3\" ] && "
    "{ ident \"./$6\" \"$4\" || { /bin/mv -n -T -- \"./$6\" \"/proc/self/fd/3/$3\"; false; }; } ); }; "
    "erase() { ( cd -P -- \"$1\" && here \"$1\" && ident \"./$2\" \"$3\" && ident \"./$2/$4\" \"$5\" && "
    "/bin/rm -rf --one-file-system -- \"./$2\" ); }; "
    "mktrash() { /bin/mkdir -m 0700 -- \"$1\" && /bin/mkdir -m 0700 -- \"$1/files\" \"$1/info\"; }; ";

std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string identityWord(std::uint64_t device, std::uint64_t inode, std::int64_t birth) {
    std::string word = std::to_string(device) + ":" + std::to_string(inode);
    if (birth > 0) {
        std::string nanoseconds = std::to_string(birth % 1000000000);
        word += ":" + std::to_string(birth / 1000000000) + "." + std::string(9 - nanoseconds.size(), '0') + nanoseconds;
    }
    return word;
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
        if (i == 12) value = 4;               // version 4
        if (i == 16) value = 8 | (value & 3); // variant 10xx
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

} // namespace brightnook::RootScript

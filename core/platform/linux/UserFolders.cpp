/*
 * Resolves the user's home folder and the XDG data and cache folders, preferring absolute
 * environment values and otherwise building paths from the home folder it is given.
 */
#include "core/platform/UserFolders.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace brightnook::platform {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;

    // sysconf returns -1 when it suggests no size, so 16384 bytes is used instead.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

namespace {

std::string xdgFolder(const char* variable, const std::string& home, const char* fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    // Example: home "/home/u/" with fallback ".cache" gives "/home/u/.cache", without a doubled
    // slash.
    return home + (home.ends_with('/') ? "" : "/") + fallback;
}

} // namespace

std::string dataHomeFolder(const std::string& home) { return xdgFolder("XDG_DATA_HOME", home, ".local/share"); }

std::string cacheHomeFolder(const std::string& home) { return xdgFolder("XDG_CACHE_HOME", home, ".cache"); }

} // namespace brightnook::platform

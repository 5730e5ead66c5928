/*
 * Describes the Linux host for display and checks. systemVersionString joins the distribution's
 * name from os-release with the kernel release from uname, falling back to "unknown". The required
 * system is reported as the running GNU C Library's version. canOpenForReading checks a path by
 * opening and closing it. Full disk access is always reported as granted, with an empty settings
 * address.
 */
#include "core/platform/SystemInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace brightnook::platform {

namespace {

// One value of /etc/os-release (shell-style, possibly quoted), or "".
std::string osReleaseValue(const std::string& key) {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream stream(file);
        if (!stream) continue;
        std::string line;
        while (std::getline(stream, line)) {
            if (!line.starts_with(key + "=")) continue;
            std::string value = line.substr(key.size() + 1);
            // Strips one pair of matching quotes, so NAME="Foo Linux" gives Foo Linux. A lone
            // quote character, or mismatched quotes, stays as it is.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        return {};
    }
    return {};
}

} // namespace

std::string systemVersionString() {
    std::string text = osReleaseValue("PRETTY_NAME");
    if (text.empty()) text = osReleaseValue("NAME");
    utsname names{};
    if (uname(&names) == 0) {
        const std::string kernel = std::string("Kernel ") + names.release;
        // With a name the result reads "<name> (Kernel <release>)". Without one, it is just
        // "Kernel <release>".
        text = text.empty() ? kernel : text + " (" + kernel + ")";
    }
    return text.empty() ? std::string("unknown") : text;
}

std::string systemName() { return "Linux"; }

std::string fileManagerName() { return "file manager"; }

std::string requiredSystemVersion() { return gnu_get_libc_version(); }

std::string requiredSystemName() { return "the GNU C Library"; }

bool canOpenForReading(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must not hang the caller.
    int fd;
    // Retries only when a signal interrupts the open. Any other failure means the path cannot be
    // read.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool hasFullDiskAccess() { return true; }

std::string fullDiskAccessSettingsAddress() { return {}; }

} // namespace brightnook::platform

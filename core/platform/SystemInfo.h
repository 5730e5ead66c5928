// Words and facts about the running operating system.
#pragma once

#include <string>

namespace brightnook::platform {

// A readable description of the system and its kernel, from /etc/os-release
// and uname, e.g. "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)".
std::string systemVersionString();

// The word used where a text names the operating system: "Linux".
std::string systemName();

// The version of the system that a native release needs: on Linux the C
// library's version (gnu_get_libc_version), e.g. "2.36".
std::string requiredSystemVersion();

// The words used where a text names that requirement: "the GNU C Library".
std::string requiredSystemName();

// The word used where a text names the file manager: "file manager".
std::string fileManagerName();

// True when `path` can be opened read-only (the descriptor is closed at once).
// Never blocks on a FIFO.
bool canOpenForReading(const std::string& path);

// Whether the program may read every user's files. Linux has no privacy gate
// of that kind, so this is always true.
bool hasFullDiskAccess();

// The address that opens the system's settings page where the user grants
// Full Disk Access; empty where the system has no such page (Linux).
std::string fullDiskAccessSettingsAddress();

} // namespace brightnook::platform

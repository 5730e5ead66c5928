// Where the running program lives, and its Info dictionary.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace brightnook::platform {

struct MainBundleInfo {
    std::string path;                        // the folder holding the running executable
    std::map<std::string, std::string> info; // the string values of the Info.plist beside it

    bool operator==(const MainBundleInfo&) const = default;
};

// The path of the running program's executable as the system names it now
// (after the file was moved, its new place); empty when it cannot be read.
std::string runningExecutable();

// The running program's bundle: the folder that holds its executable and the
// string values of the Info.plist in that folder (empty when it is missing or
// unreadable). Read once; a value set for testing takes its place.
MainBundleInfo mainBundle();

// Replaces what mainBundle() answers; nullopt restores the real one.
void setMainBundleForTesting(std::optional<MainBundleInfo> bundle);

} // namespace brightnook::platform

// Where the running user's folders are.
#pragma once

#include <string>

namespace brightnook::platform {

// The user's home folder: $HOME when it is set and absolute, otherwise the
// password database's entry for the real user id; "/" as a last resort.
std::string homeFolder();

// The base folders of the XDG base directory rules: $XDG_DATA_HOME and
// $XDG_CACHE_HOME when set and absolute, otherwise <home>/.local/share and
// <home>/.cache.
std::string dataHomeFolder(const std::string& home);
std::string cacheHomeFolder(const std::string& home);

} // namespace brightnook::platform

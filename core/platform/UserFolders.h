// Where the running user's folders are.
#pragma once

#include <string>

namespace brightnook::platform {

// The user's home folder: $HOME when it is set and absolute, otherwise the
// password database's entry for the real user id; "/" as a last resort.
std::string homeFolder();

} // namespace brightnook::platform

// Puts a staged application in the place of the installed one.
#pragma once

#include <string>
#include <system_error>

namespace brightnook {

// Exchanges the installed bundle folder with the staged one in one step
// (renameat2 with RENAME_EXCHANGE), so the install path always holds a whole
// app. When the two lie on different file systems the staged app is first
// copied into a fresh folder beside the install, and that copy is exchanged.
// Afterwards the old bundle is deleted without following links. On failure
// the install is left as it was and the error is returned.
std::error_code installRelease(const std::string& installed, const std::string& staged);

// Copies a folder tree: folders, regular files (permissions kept, at most
// rwxr-xr-x) and symbolic links as links. Creates never replace and never
// follow a link. Anything else in the tree is an error. Exposed for tests.
std::error_code copyTree(const std::string& from, const std::string& to);

} // namespace brightnook

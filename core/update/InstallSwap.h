// Puts a staged application in the place of the installed one.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace brightnook {

// How two paths are exchanged in one step; platform::exchangePaths, or a
// stand-in in tests.
using ExchangeFunction = std::function<std::error_code(const std::string&, const std::string&)>;

// The folders an install leaves beside the app while it works: a fresh
// ".Brightnook-update-XXXXXX" holds the copy of the staged app (when the two
// lie on different file systems) and, while the two renames below run, the
// old app as "previous".
inline constexpr const char* installWorkPrefix = ".Brightnook-update-";
inline constexpr const char* previousAppName = "previous";

// Exchanges the installed bundle folder with the staged one in one step
// (renameat2 with RENAME_EXCHANGE), so the install path always holds a whole
// app. When the two lie on different file systems the staged app is first
// copied into a work folder beside the install, and that copy is exchanged.
// A file system that cannot exchange gets two renames instead: the old app
// into the work folder, then the new one into its place (moved back should
// the second fail), so at every instant the app is whole at its path or
// whole in the work folder, where removeInstallLeftovers finds it.
// Afterwards the old bundle is deleted without following links. On failure
// the install is left as it was and the error is returned.
std::error_code installRelease(const std::string& installed, const std::string& staged,
                               const ExchangeFunction& exchange = {});

// Cleans what an interrupted install left beside `installed`: every work
// folder of ours (a real folder with the prefix above, owned by this user)
// is removed, after its "previous" app has been moved back to `installed`
// when nothing is there. Returns how many work folders went.
int removeInstallLeftovers(const std::string& installed);

// Copies a folder tree: folders, regular files (permissions kept, at most
// rwxr-xr-x) and symbolic links as links. Creates never replace and never
// follow a link. Anything else in the tree is an error. Exposed for tests.
std::error_code copyTree(const std::string& from, const std::string& to);

} // namespace brightnook

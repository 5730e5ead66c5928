// A walk over every item in a tree that stays on the tree's own volume, for
// measuring what a tree occupies.
#pragma once

#include "core/platform/DirectoryReader.h"

#include <functional>
#include <string>

namespace brightnook::platform {

// Visits the item at `path` (a symbolic link there is reported, not followed)
// and, for a folder, everything inside it: a folder's entries first, then its
// subfolders one after the other, each opened relative to the folder holding
// it, so neither depth nor path length matters. Never follows a symbolic link
// and never enters another mounted volume: an item below the top that is a
// mount root, or a folder on another device than the top's, is visited with
// `otherVolume` set and not entered. `visit` gets each item with its
// attributes (the top under its last path component); returning false ends
// the walk. Entries whose attributes cannot be read, and the insides of
// folders that cannot be opened, are left out. False when the top itself
// cannot be read or the walk was ended.
bool walkTree(const std::string& path, const std::function<bool(const DirectoryEntry&)>& visit);

} // namespace brightnook::platform

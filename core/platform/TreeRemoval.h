// Deleting a tree for good, confined to the tree's own volume.
#pragma once

#include <string>
#include <system_error>

namespace brightnook::platform {

// Deletes the item at `path` and, for a folder, everything inside it, never
// following a symbolic link (a link is removed as a link) and never entering
// another mounted volume: a folder inside whose device differs from the top
// item's, or that has STATX_ATTR_MOUNT_ROOT (a bind mount of the same volume
// keeps the device number), is left in place, so the folders above it stay
// too, and the call returns EBUSY. Returns the first other error met (it goes
// on with the rest of the tree and reports the first failure). The top item
// itself being a mount root also returns EBUSY without touching it.
//
// Works relative to folder descriptors with a bounded number open at once,
// so neither depth nor path length matters. An item that vanishes meanwhile
// is no error; a missing top item returns ENOENT. A folder that cannot be
// opened is still removed when it is empty (as rm -rf does); otherwise its
// error (EACCES, say) is returned.
std::error_code removeTree(const std::string& path);

} // namespace brightnook::platform

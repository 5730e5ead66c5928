// What the helper does with a whole tree it holds open: lists it, gives its
// entries their owner, and sums up its listing in a digest.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming::detail {

bool isEmptyFolder(int folder);

// The names in the folder open on `folder`, sorted; nothing when it cannot be listed.
std::optional<std::vector<std::string>> namesIn(int folder);

// Gives every entry below the folder open on `folder` the owner, links
// themselves included, never following one.
bool ownTree(int folder, uid_t user, gid_t group);

// A digest of the listing of the tree open on `folder`: for every entry, in
// name order, its path, type, mode, owner, size, modification time, inode
// and link target. Any change made to an installed copy changes it.
std::optional<std::string> listingDigest(int folder);

// The digest of the folder `name` in the folder open on `folder`.
std::optional<std::string> listingDigestIn(int folder, const std::string& name);

} // namespace brightnook::RootSlimming::detail

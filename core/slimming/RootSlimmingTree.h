// What the helper does with a whole tree it holds open: lists it and sums up
// its listing in a digest.
#pragma once

#include "core/slimming/ThinnedCopy.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brightnook::RootSlimming::detail {

bool isEmptyFolder(int folder);

// The names in a folder, sorted, as the thinned copy lists them.
using brightnook::namesIn;

// How a listing digest was made: by this build, or by the earlier one, whose
// digest leaves out the status-change time and the extended attributes.
enum class DigestForm { full, earlier };

// How a digest of this build's form begins; the earlier form is the bare digits.
inline constexpr const char* fullDigestMark = "2-";

// A digest of the listing of the tree open on `folder`: for every entry, in
// name order, its path, type, mode, owner, size, modification time, inode,
// link target, status-change time and extended attributes (names and
// values). Any change made to an installed copy changes it.
std::optional<std::string> listingDigest(int folder);

// The digest of the folder `name` in the folder open on `folder`.
std::optional<std::string> listingDigestIn(int folder, const std::string& name);

// The form of a digest word, or nothing when it is no digest.
std::optional<DigestForm> digestForm(const std::string& word);

// Whether the folder `name` in the folder open on `folder` has the digest
// given, made in that digest's own form.
bool listingMatches(int folder, const std::string& name, const std::string& digest);

} // namespace brightnook::RootSlimming::detail

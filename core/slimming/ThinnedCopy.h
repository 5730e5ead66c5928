// The thinned copy of an application bundle, made the same way by the user's
// own process and by the helper that slims apps installed for all users.
#pragma once

#include "core/slimming/SlimError.h"
#include "core/slimming/SlimPlan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

// Copies the bundle open on `originalRoot` to `clone` (which must not exist),
// writing each of `files` once, from the original, with its Apple silicon
// code alone, instead of copying it first and rewriting it after. Every file
// is reached through real folders only and must be a regular file inside the
// original; every name of one (hard links) stays a name of its one thinned
// copy. `progress` gets the index of the next file / the number of files.
// Every entry of the copy, the top folder and links included, gets the owner,
// group and mode of the entry it replaces, and exactly its access ACL (a
// folder its default ACL too), nothing inherited from the copy's folders; a
// copy whose maker may not give them (another owner, a group the maker is
// not in) fails.
// The bytes thinning freed; a partial copy stays for the caller to remove.
SlimResult<std::int64_t> makeThinnedCopy(int originalRoot, const std::string& clone, const std::vector<SlimFile>& files,
                                         const std::function<void(double)>& progress = {});

// The names in the folder open on `folder`, sorted; nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> namesIn(int folder);

// "The app changed while it was being slimmed (relative)".
SlimError changedWhileSlimming(const std::string& relative);

} // namespace brightnook

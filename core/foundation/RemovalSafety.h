// The last word on whether an item may be removed at all.
//
// The check is a whitelist of shapes: an application bundle in an application
// folder, the folder holding one of the applications being removed, or an
// item at a known depth of a known folder of a Library folder. Everything
// else is refused with a reason the user sees.
#pragma once

#include "core/foundation/SystemPaths.h"

#include <optional>
#include <string>
#include <vector>

namespace brightnook::RemovalSafety {

enum class Refusal { notAbsolute, protectedLocation, itself };

// The English text shown as the item's reason.
std::string description(Refusal refusal);

// nullopt when `path` may be removed, else why not. `apps` are the bundle
// paths of the applications being removed (empty when none); `ownerIsApple`
// is true only for an item of an application that claims an Apple identifier
// and is signed by Apple.
std::optional<Refusal> check(const std::string& path, const SystemPaths& paths, const std::vector<std::string>& apps,
                             bool ownerIsApple);

// True when no symbolic link stands between `base` and the parent folder of
// `item` (links above `base` are fine). A parent that does not exist (ENOENT,
// ENOTDIR) passes; any other failure to resolve it does not.
bool parentIsReal(const std::string& item, const std::string& base);

} // namespace brightnook::RemovalSafety

// Extension rules for single path components, as the leftover engine and the
// scanner apply them to names read from disk.
#pragma once

#include "core/foundation/SystemPaths.h"

#include <string>
#include <string_view>

namespace brightnook::PathNames {

// The text after the last "." of a name, unless that "." is its first
// character; empty when there is none (so ".hidden" has no extension).
inline std::string_view pathExtension(std::string_view name) { return brightnook::pathExtension(name); }

// The name without its last "." and what follows it; a name whose only "."
// is its first character keeps it.
inline std::string_view deletingPathExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

} // namespace brightnook::PathNames

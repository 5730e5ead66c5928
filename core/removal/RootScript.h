// The pieces every administrator script is built from.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/removal/RemovalError.h"

#include <string>
#include <string_view>

namespace brightnook::RootScript {

// Three shell functions, each followed by "; ", with which every script begins:
//   move SRC DST  moves without replacing, and fails unless SRC is gone afterwards;
//   own OWNER TREE gives OWNER every folder and single-linked entry of TREE, never following links;
//   inside DIR    succeeds when no component of DIR is a symbolic link any more.
extern const std::string_view prelude;

// One shell word: the text in single quotes, each single quote written as '\''.
std::string quote(std::string_view text);

// A new, empty work folder made by the user: /var/tmp/Brightnook.XXXXXX (owner
// only), or "Work-<UUID>" inside the support folder when a Trash override is set.
Outcome<std::string> makeFolder(const SystemPaths& paths);

// A fresh random UUID, upper-case hexadecimal with hyphens.
std::string freshUUID();

}  // namespace brightnook::RootScript

// What an application's installer packages put into the system's Library
// folders, read from the package receipts through the package tool.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"
#include "core/inventory/Leftover.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook::PackageReceipts {

// Where the package tool lives on systems that keep receipts. This system has
// none, so the tool fails to start and every answer is empty.
inline constexpr std::string_view defaultTool = "/usr/sbin/pkgutil";

// The existing, removable top-level Library items that the packages which
// installed `app` list, as `installed` leftovers of confidence `related`,
// sorted by clean path; unmeasured. Empty in the sandbox (a set Trash
// override) without running the tool. Blocks while the tool runs.
std::vector<Leftover> items(const InstalledApp& app, const SystemPaths& paths,
                            const std::string& tool = std::string(defaultTool));

// The top-level item a listed path names below `root` ("Library/Caches/X"
// gives root/Library/Caches/X); absent for a path deeper or shallower than its
// folder's depth, or outside the known folders.
std::optional<std::string> topLevelItem(std::string_view listed, const std::string& root);

} // namespace brightnook::PackageReceipts

// Finds application bundles in folders and reads each one into an
// InstalledApp. Never throws: a folder that cannot be listed contributes
// nothing, a bundle that cannot be read is left out, and a value that cannot
// be read stays absent or empty.
#pragma once

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"

#include <optional>
#include <string>
#include <vector>

namespace brightnook::AppScanner {

// Bundles ("*.app" folders, not links) at most maxDepth levels below the given
// folders, in discovery order, each clean path once. Hidden entries, packages
// and bundles are never entered. Each listing runs under the watchdog.
std::vector<std::string> findApps(const std::vector<std::string>& folders, int maxDepth);

// The record of one bundle; nothing when its Info.plist cannot be read or has
// no non-empty "CFBundleIdentifier" string. Blocks for the reads.
std::optional<InstalledApp> read(const std::string& bundle);

// Every bundle below paths.applicationRoots (depth 4), read and sorted by name.
std::vector<InstalledApp> scan(const SystemPaths& paths);

// Reads the bundles on a pool as wide as the processors this process may use,
// each read under the watchdog; unreadable or abandoned bundles are dropped.
// The records come back in the order their reads finished.
std::vector<InstalledApp> readAll(const std::vector<std::string>& bundles);

// Sorts stably by name in the order a file manager lists names ("App 2" before "App 10").
void sortByName(std::vector<InstalledApp>& apps);

// --- The parts of a read ----------------------------------------------------

struct SigningDetails {
    std::optional<std::string> teamID;
    std::vector<std::string> appGroups; // "com.apple.security.application-groups", in entitlement order
};
// The team and application groups of the signature of the main executable.
SigningDetails signingInfo(const std::string& executable);

// Identifiers of the code nested directly in the known folders of a bundle's
// Contents folder, without `excluding`, ascending.
std::vector<std::string> nestedIDs(const std::string& contents, const std::string& excluding);

// The last-used date the system keeps for a bundle. No such record exists on
// this system, and access times are refreshed by our own reads: always absent.
std::optional<std::int64_t> lastUsedDate(const std::string& bundle);

} // namespace brightnook::AppScanner

// A sandbox of apps and leftovers for the removal tests, with a snapshot of
// every entry so that a round trip can prove nothing else was touched.
#pragma once

#include "core/removal/Remover.h"

#include "support/ScriptRunners.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace brightnook::test {

class RemovalSandbox : public ::testing::Test {
protected:
    RemovalSandbox();

    // An app bundle in the first application folder, with a small Info.plist.
    InstalledApp makeApp(const std::string& name, const std::string& bundleID = {});
    // A file (or, for a name ending in "/", a folder holding one file) below the
    // user's Library; its Leftover with the given size.
    Leftover makeLeftover(const std::string& libraryPath, std::int64_t size = 1,
                          std::optional<std::string> launchLabel = std::nullopt, bool isSystemJob = false);

    // The user may not write these (clean paths); everything else is writable.
    std::set<std::string> protectedPaths;
    // A Remover over the sandbox, with its Trash override unless `realTrash`.
    Remover remover(std::shared_ptr<const PrivilegedRunner> runner, bool realTrash = false);

    // Every entry below the sandbox except the given subtrees: path -> type, mode, content.
    std::map<std::string, std::string> snapshot(const std::vector<std::string>& except = {}) const;

    // Collects the events of a run as readable lines ("app /x", "item /x", "failed /x: why").
    std::vector<std::string> events;
    Remover::EventHandler recorder();

    TempDir dir;
    SystemPaths paths;
    std::string homeTrash;     // for the real Trash: <sandbox>/data/Trash
    std::string launchLog;     // what the launch-control stub was asked
    std::string launchControl; // the stub
};

std::vector<std::string> originals(const std::vector<RemovalRecord>& records);
std::vector<std::string> entriesBelow(const std::string& folder);

} // namespace brightnook::test

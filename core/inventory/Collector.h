// The record of the leftover finder's attributions, which becomes the
// leftover list of every application. Owners are positions in the list of
// applications the collector was made with. Belongs to one pass on one thread.
#pragma once

#include "core/inventory/InstalledApp.h"
#include "core/inventory/Leftover.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brightnook {

class Collector final {
public:
    explicit Collector(std::vector<InstalledApp> apps);

    // Records an item for each owner (positions may repeat, in any order).
    // An item whose own name is Apple's goes only to genuine Apple
    // applications; for one application the higher confidence wins, and an
    // equal one keeps the record that came first.
    void add(const std::string& url, LeftoverCategory category, MatchConfidence confidence,
             const std::vector<int>& owners, const std::optional<std::string>& launchLabel = std::nullopt,
             bool isSystemJob = false);

    // Each application's leftovers (keyed by its bundle path, as
    // InstalledApp::id), ordered by clean path, with every other owner named
    // in sharedWith. Applications with nothing recorded have no entry.
    std::map<std::string, std::vector<Leftover>> result() const;

    const std::vector<InstalledApp>& apps() const { return apps_; }

private:
    std::vector<InstalledApp> apps_;
    std::map<int, std::unordered_map<std::string, Leftover>> found_;
};

// Application names in plain order of their composed (NFC) forms, each
// canonically distinct name once.
std::vector<std::string> sortedDistinctNames(std::vector<std::string> names);

} // namespace brightnook

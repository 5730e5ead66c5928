/*
 * Records which applications own which leftover items and turns those records into each
 * application's sorted leftover list. add drops invalid and repeated owner positions, withholds
 * Apple-named items from applications that are not genuine Apple ones, and keeps one record per
 * owner and clean path. A record is replaced only by a strictly higher confidence. result then
 * rebuilds sharedWith from every owner that holds the same clean path, so co-owners recorded by
 * separate add calls are named too.
 */
#include "core/inventory/Collector.h"

#include "core/foundation/SystemPaths.h"
#include "core/inventory/AppleNames.h"
#include "core/platform/Unicode.h"

#include <algorithm>
#include <set>
#include <utility>

namespace brightnook {

// stable_sort keeps input order among canonically equal names, and unique keeps the first of each
// run, so the spelling that came first in the input is the one returned.
std::vector<std::string> sortedDistinctNames(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> keyed; // (NFC form, name)
    keyed.reserve(names.size());
    // Both arguments are evaluated before emplace_back runs, and the move happens inside it, so
    // the key is composed from the intact name.
    for (std::string& name : names) keyed.emplace_back(platform::composed(name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(
        std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.second));
    return out;
}

Collector::Collector(std::vector<InstalledApp> apps) : apps_(std::move(apps)) {}

void Collector::add(const std::string& url, LeftoverCategory category, MatchConfidence confidence,
                    const std::vector<int>& owners, const std::optional<std::string>& launchLabel, bool isSystemJob) {
    const bool appleNamed = AppleNames::isApple(lastComponent(url));
    // The set removes repeated positions and orders the rest ascending.
    std::set<int> unique(owners.begin(), owners.end());
    std::vector<int> kept;
    for (int owner : unique) {
        if (owner < 0 || static_cast<std::size_t>(owner) >= apps_.size()) continue;
        // An Apple-named item goes only to an owner that both claims an Apple identifier and is
        // signed by Apple; other owners are dropped here.
        if (!appleNamed || apps_[static_cast<std::size_t>(owner)].isApple()) kept.push_back(owner);
    }
    if (kept.empty()) return;

    // Keying by the clean path lets two spellings of one item share an entry, while the stored
    // record keeps the url as given.
    const std::string key = cleanPath(url);
    for (int owner : kept) {
        auto& items = found_[owner];
        const auto held = items.find(key);
        // An equal or lower confidence leaves the earlier record untouched.
        if (held != items.end() && held->second.confidence >= confidence) continue;
        // Only co-owners from this call are named here; result adds owners recorded by other
        // calls.
        std::vector<std::string> others;
        for (int other : kept)
            if (other != owner) others.push_back(apps_[static_cast<std::size_t>(other)].name);
        Leftover record(url, category, confidence, sortedDistinctNames(std::move(others)), launchLabel, isSystemJob);
        if (held != items.end())
            held->second = std::move(record);
        else
            items.emplace(key, std::move(record));
    }
}

std::map<std::string, std::vector<Leftover>> Collector::result() const {
    // Maps each clean path to every owner that recorded it, in ascending owner order because
    // found_ is an ordered map.
    std::unordered_map<std::string, std::vector<int>> ownersOfKey;
    for (const auto& [owner, items] : found_)
        for (const auto& entry : items) ownersOfKey[entry.first].push_back(owner);

    std::map<std::string, std::vector<Leftover>> result;
    for (const auto& [owner, items] : found_) {
        std::vector<std::pair<std::string, Leftover>> list;
        list.reserve(items.size());
        for (const auto& [key, item] : items) {
            Leftover record = item;
            // Starts from the names stored by add, and sortedDistinctNames removes any that also
            // come from ownersOfKey.
            std::vector<std::string> names = record.sharedWith;
            for (int other : ownersOfKey[key])
                if (other != owner) names.push_back(apps_[static_cast<std::size_t>(other)].name);
            record.sharedWith = sortedDistinctNames(std::move(names));
            list.emplace_back(key, std::move(record));
        }
        // Sorted by clean path, not by the stored url.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Leftover>& out = result[apps_[static_cast<std::size_t>(owner)].url];
        for (auto& entry : list) out.push_back(std::move(entry.second));
    }
    return result;
}

} // namespace brightnook

// What an application leaves behind: the item, what kind of thing it is, and
// how surely it belongs to the application.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brightnook {

// In display order (the order of allLeftoverCategories).
enum class LeftoverCategory { appData, caches, preferences, logs, savedState, launchItems, plugins, installed };

inline constexpr std::array<LeftoverCategory, 8> allLeftoverCategories{
    LeftoverCategory::appData, LeftoverCategory::caches,     LeftoverCategory::preferences,
    LeftoverCategory::logs,    LeftoverCategory::savedState, LeftoverCategory::launchItems,
    LeftoverCategory::plugins, LeftoverCategory::installed,
};

// The case name: "appData", "caches", ...
std::string_view rawValue(LeftoverCategory category);
// The category of a raw value; absent for anything but the eight case names.
std::optional<LeftoverCategory> leftoverCategory(std::string_view rawValue);
// The English group title ("App data", ...); the app translates it.
std::string_view title(LeftoverCategory category);
// The name of the symbol shown beside the group.
std::string_view symbol(LeftoverCategory category);

// Ordered: related < name < exact. Where two findings of one item compete,
// the greater confidence wins.
enum class MatchConfidence : int { related = 0, name = 1, exact = 2 };

int rawValue(MatchConfidence confidence);
// Absent for anything but 0, 1 and 2.
std::optional<MatchConfidence> matchConfidence(int rawValue);

struct Leftover {
    std::string url; // the item on disk
    LeftoverCategory category = LeftoverCategory::appData;
    MatchConfidence confidence = MatchConfidence::related;
    std::vector<std::string> sharedWith;      // names of the other owning applications, sorted
    std::int64_t size = 0;                    // allocated bytes, 0 until measured
    std::optional<std::int64_t> lastModified; // newest modification, seconds since 1970; absent until measured
    std::optional<std::string> launchLabel;   // "Label" of the launch job the item is
    bool isSystemJob = false;                 // a launch job in a LaunchDaemons folder

    Leftover() = default;
    Leftover(std::string url, LeftoverCategory category, MatchConfidence confidence,
             std::vector<std::string> sharedWith = {}, std::optional<std::string> launchLabel = std::nullopt,
             bool isSystemJob = false);

    bool operator==(const Leftover&) const = default;

    const std::string& id() const { return url; }
    // Chosen for removal unless the user changes it: not merely related, and
    // owned by no other application.
    bool isSelectedByDefault() const;
};

} // namespace brightnook

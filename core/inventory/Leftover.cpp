/*
 * Maps each leftover category to its raw name, title and symbol through one table, parses raw
 * values back into categories and confidences, and decides which items start out selected.
 */
#include "core/inventory/Leftover.h"

#include <utility>

namespace brightnook {
namespace {

struct CategoryText {
    std::string_view raw, title, symbol;
};

// Rows must follow the enum's declaration order, because textOf indexes by the enum's value;
// launchItems, value 5, reads the sixth row.
constexpr std::array<CategoryText, 8> categoryTexts{{
    {"appData", "App data", "shippingbox.fill"},
    {"caches", "Caches", "bolt.horizontal.fill"},
    {"preferences", "Preferences", "slider.horizontal.3"},
    {"logs", "Logs and crash reports", "doc.text.fill"},
    {"savedState", "Saved state", "rectangle.stack.fill"},
    {"launchItems", "Background services", "gearshape.2.fill"},
    {"plugins", "Plug-ins and extensions", "puzzlepiece.extension.fill"},
    {"installed", "Installed with the app", "archivebox.fill"},
}};

const CategoryText& textOf(LeftoverCategory category) { return categoryTexts[static_cast<std::size_t>(category)]; }

} // namespace

std::string_view rawValue(LeftoverCategory category) { return textOf(category).raw; }
std::string_view title(LeftoverCategory category) { return textOf(category).title; }
std::string_view symbol(LeftoverCategory category) { return textOf(category).symbol; }

// A linear, case-sensitive search over the eight categories, so "Caches" gives nullopt while
// "caches" gives caches.
std::optional<LeftoverCategory> leftoverCategory(std::string_view raw) {
    for (LeftoverCategory category : allLeftoverCategories)
        if (rawValue(category) == raw) return category;
    return std::nullopt;
}

int rawValue(MatchConfidence confidence) { return static_cast<int>(confidence); }

std::optional<MatchConfidence> matchConfidence(int raw) {
    // Only 0, 1 and 2 map to related, name and exact; -1 or 3 gives nullopt.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<MatchConfidence>(raw);
}

Leftover::Leftover(std::string url, LeftoverCategory category, MatchConfidence confidence,
                   std::vector<std::string> sharedWith, std::optional<std::string> launchLabel, bool isSystemJob)
    : url(std::move(url)),
      category(category),
      confidence(confidence),
      sharedWith(std::move(sharedWith)),
      launchLabel(std::move(launchLabel)),
      isSystemJob(isSystemJob) {}

// An item found with name confidence and no other owner is selected by default; an exact item that
// one other app also owns is not.
bool Leftover::isSelectedByDefault() const { return confidence != MatchConfidence::related && sharedWith.empty(); }

} // namespace brightnook

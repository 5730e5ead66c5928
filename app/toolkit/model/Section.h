// The four sections of the sidebar, in the order it shows them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace brightnook {

struct Theme;

enum class Section { uninstall, slim, duplicates, map };

// Every section, top to bottom.
inline constexpr std::array<Section, 4> allSections{Section::uninstall, Section::slim, Section::duplicates,
                                                    Section::map};

// "uninstall", "slim", "duplicates", "map": also a section's identifier.
std::string_view rawValue(Section section);
// The section of a raw value; nullopt for any other text.
std::optional<Section> sectionFromRawValue(std::string_view raw);
// The fixed palette of a section (violet, ocean, amber, cosmos).
const Theme& palette(Section section);

} // namespace brightnook

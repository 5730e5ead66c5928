/*
 * Maps each sidebar section to its text identifier and to its theme, and maps text back to a
 * section by searching allSections.
 */
#include "app/toolkit/model/Section.h"

#include "app/toolkit/look/Theme.h"

namespace brightnook {

std::string_view rawValue(Section section) {
    switch (section) {
        case Section::uninstall:
            return "uninstall";
        case Section::slim:
            return "slim";
        case Section::duplicates:
            return "duplicates";
        case Section::map:
            return "map";
    }
    // Reached only for a value outside the enumerators, which falls back to the first section, as
    // palette does.
    return "uninstall";
}

std::optional<Section> sectionFromRawValue(std::string_view raw) {
    for (Section section : allSections)
        if (rawValue(section) == raw) return section;
    return std::nullopt;
}

const Theme& palette(Section section) {
    switch (section) {
        case Section::uninstall:
            return Theme::violet();
        case Section::slim:
            return Theme::ocean();
        case Section::duplicates:
            return Theme::amber();
        case Section::map:
            return Theme::cosmos();
    }
    return Theme::violet();
}

} // namespace brightnook

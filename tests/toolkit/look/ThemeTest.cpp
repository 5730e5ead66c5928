#include "app/toolkit/look/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

namespace brightnook {
namespace {

TEST(Records, ThemesCompareByName) {
    Theme lookalike = Theme::violet();
    lookalike.name = QStringLiteral("cosmos");
    EXPECT_EQ(lookalike, Theme::cosmos());
    EXPECT_NE(Theme::violet(), Theme::ocean());
}

// The relative luminance of a colour (sRGB, as contrast ratios use it).
double luminance(const QColor& colour) {
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Records, PalettesAreDarkAtTheTopLeftWithAccentsThatStandOut) {
    const Theme* themes[] = {&Theme::violet(), &Theme::ocean(), &Theme::amber(), &Theme::cosmos(), &Theme::mint()};
    const char* names[] = {"violet", "ocean", "amber", "cosmos", "mint"};
    std::set<QRgb> accents;
    for (std::size_t i = 0; i < std::size(themes); ++i) {
        const Theme& theme = *themes[i];
        EXPECT_EQ(theme.name, QString::fromLatin1(names[i]));
        for (const QColor& colour : theme.mesh) EXPECT_EQ(colour.alpha(), 255) << names[i];
        // The window brightens from the sidebar's corner to the far one.
        EXPECT_LT(luminance(theme.mesh[0]), luminance(theme.mesh[4])) << names[i];
        EXPECT_LT(luminance(theme.mesh[4]), luminance(theme.mesh[8])) << names[i];
        // Accent glows and warm particles read clearly on the darkest corner (at least 6:1).
        EXPECT_GE(contrast(theme.accent, theme.mesh[0]), 6) << names[i];
        EXPECT_GE(contrast(theme.highlight, theme.mesh[0]), 6) << names[i];
        EXPECT_NE(theme.accent, theme.highlight) << names[i]; // the accent gradients have two ends
        accents.insert(theme.accent.rgb());
    }
    EXPECT_EQ(accents.size(), std::size(themes)) << "two palettes share an accent";
}

} // namespace
} // namespace brightnook

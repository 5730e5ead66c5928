/*
 * Checks Theme's value rules and its built-in palettes. Equality goes by name alone, so a renamed
 * violet copy equals cosmos. A table then pins each of five palettes to exact colours.
 */
#include "app/toolkit/look/Theme.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

TEST(Records, ThemesCompareByName) {
    Theme lookalike = Theme::violet();
    lookalike.name = QStringLiteral("cosmos");
    EXPECT_EQ(lookalike, Theme::cosmos());
    EXPECT_NE(Theme::violet(), Theme::ocean());
}

TEST(Records, PalettesHoldTheirExactColours) {
    struct Case {
        const Theme& theme;
        const char* name;
        QRgb accent, highlight, topLeft, centre, bottomRight;
    };
    const Case cases[] = {
        {Theme::violet(), "violet", 0xFF5FA2, 0xFFA25F, 0x140A3C, 0x6A1FB8, 0xFF7A45},
        {Theme::ocean(), "ocean", 0x35E0C8, 0x9CF27A, 0x04203F, 0x0B7C9C, 0x7BE3A6},
        {Theme::amber(), "amber", 0xFFB547, 0xFF7B5C, 0x2A1206, 0xB4561A, 0xFFC857},
        {Theme::cosmos(), "cosmos", 0x6EC8FF, 0xB28CFF, 0x060B26, 0x2A3FB0, 0x6EC8FF},
        {Theme::mint(), "mint", 0x7CFFCB, 0xFFE27A, 0x053B2F, 0x18C29C, 0xA6F2C8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.theme.name, QString::fromLatin1(c.name));
        // QColor::rgb always reports alpha as 0xFF, so the alpha-free expected values get
        // 0xFF000000 OR-ed in to match.
        EXPECT_EQ(c.theme.accent.rgb(), 0xFF000000 | c.accent) << c.name;
        EXPECT_EQ(c.theme.highlight.rgb(), 0xFF000000 | c.highlight) << c.name;
        // Mesh indices 0, 4 and 8 are the entries the case fields call top-left, centre and
        // bottom-right.
        EXPECT_EQ(c.theme.mesh[0].rgb(), 0xFF000000 | c.topLeft) << c.name;
        EXPECT_EQ(c.theme.mesh[4].rgb(), 0xFF000000 | c.centre) << c.name;
        EXPECT_EQ(c.theme.mesh[8].rgb(), 0xFF000000 | c.bottomRight) << c.name;
        // rgb() hides alpha, so opacity is checked separately here, and only for the last mesh
        // entry.
        EXPECT_EQ(c.theme.mesh[8].alpha(), 255);
    }
}

} // namespace
} // namespace brightnook

/*
 * Checks that Fonts::load makes Inter and Quicksand available. Fonts built by system and rounded
 * must resolve to the expected family, style and pixel size. Fonts::find must report both families
 * whenever the font database lists them, whatever folder list it is given.
 */
#include "app/toolkit/look/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

TEST(FontsTest, InterAndQuicksandAreLoadedWithTheirWeights) {
    ASSERT_TRUE(Fonts::load());
    struct Case {
        QFont font;
        const char* family;
        const char* style;
        int pixels;
    };
    // Fractional sizes round, so 11.5 gives 12 pixels. DemiBold and Black both resolve to
    // Quicksand Bold, and Medium to a family of its own, whose style is left unchecked.
    const Case cases[] = {
        {Fonts::system(13), "Inter", "Regular", 13},
        {Fonts::system(14, QFont::DemiBold), "Inter", "Semi Bold", 14},
        {Fonts::system(11.5, QFont::Medium), "Inter", "Medium", 12},
        {Fonts::rounded(17, QFont::Bold), "Quicksand", "Bold", 17},
        {Fonts::rounded(15, QFont::DemiBold), "Quicksand", "Bold", 15}, // semibold maps to Bold
        {Fonts::rounded(14, QFont::Medium), "Quicksand Medium", nullptr, 14},
        {Fonts::rounded(26, QFont::Black), "Quicksand", "Bold", 26},
    };
    for (const Case& c : cases) {
        const QFontInfo info(c.font);
        EXPECT_EQ(info.family(), QLatin1String(c.family)) << c.family << " " << (c.style ? c.style : "");
        if (c.style) {
            EXPECT_EQ(info.styleName(), QLatin1String(c.style)) << c.family;
        }
        EXPECT_EQ(c.font.pixelSize(), c.pixels);
    }
}

// A system that keeps the fonts elsewhere (a user's ~/.local/share/fonts,
// say) has them all the same: whatever the font database knows counts.
TEST(FontsTest, FamiliesCountWhereverTheFontDatabaseHasThem) {
    const QStringList known = QFontDatabase::families();
    if (!known.contains(QStringLiteral("Inter")) || !known.contains(QStringLiteral("Quicksand")))
        GTEST_SKIP() << "fontconfig knows no Inter or Quicksand here";
    // Both an empty folder list and a folder that does not exist still find the families, since
    // the font database already holds them.
    const Fonts::Availability found = Fonts::find({});
    EXPECT_TRUE(found.inter);
    EXPECT_TRUE(found.quicksand);
    const Fonts::Availability none = Fonts::find({QStringLiteral("/nonexistent")});
    EXPECT_TRUE(none.inter);
    EXPECT_TRUE(none.quicksand);
}

} // namespace
} // namespace brightnook

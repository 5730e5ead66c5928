/*
 * Pins down the value semantics of the shell's model records. Celebration equality ignores the
 * headline but not bytes, detail or the order of failures. CleaningShow compares icons as objects
 * and progress as a floating-point value. Themes compare by name alone. Each palette's exact
 * colours and the mapping from sections to raw values and palettes are also fixed here.
 */
#include "app/shell/look/Theme.h"
#include "app/shell/model/Celebration.h"
#include "app/shell/model/CleaningShow.h"
#include "app/shell/model/Section.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>

namespace brightnook {
namespace {

TEST(Records, CelebrationEqualityIgnoresTheHeadline) {
    const Celebration base{QStringLiteral("Removed 2 apps"), 1000, QStringLiteral("Moved to the Trash."),
                           {QStringLiteral("A: busy")}};
    Celebration reworded = base;
    reworded.headline = QStringLiteral("All gone");
    EXPECT_EQ(base, reworded);

    Celebration more = base;
    more.bytes = 1001;
    EXPECT_NE(base, more);
    Celebration detail = base;
    detail.detail = QStringLiteral("Other.");
    EXPECT_NE(base, detail);
    Celebration failures = base;
    failures.failures.append(QStringLiteral("B: gone"));
    EXPECT_NE(base, failures);
    Celebration order = base;
    // The same two failures in the opposite order must count as different.
    order.failures = {QStringLiteral("B: gone"), QStringLiteral("A: busy")};
    failures.failures = {QStringLiteral("A: busy"), QStringLiteral("B: gone")};
    EXPECT_NE(order, failures);
}

TEST(Records, CleaningShowEquality) {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    const QIcon icon(pixmap);
    QPixmap same(8, 8);
    same.fill(Qt::red);
    const QIcon lookalike(same);  // equal pixels, another object

    CleaningShow show;
    show.items = {{"/Applications/A.app", QStringLiteral("A"), icon}};
    show.title = QStringLiteral("Removing…");
    show.progress = 0.3;
    EXPECT_EQ(show, show);

    // Copying a show shares the icon, so the copy compares equal.
    CleaningShow copied = show;  // a copied icon is the same object
    EXPECT_EQ(show, copied);

    CleaningShow progressed = show;
    progressed.progress = 0.31;
    EXPECT_NE(show, progressed);

    CleaningShow otherIcon = show;
    otherIcon.items[0].icon = lookalike;
    // Equal pixels are not enough; a separately built icon counts as different.
    EXPECT_NE(show, otherIcon);

    CleaningShow notANumber = show;
    notANumber.progress = std::nan("");
    // A NaN progress makes a show unequal to itself, because progress is compared as a plain
    // floating-point value.
    EXPECT_NE(notANumber, notANumber);

    CleaningShow consumed = show;
    consumed.consumed = 1;
    EXPECT_NE(show, consumed);
    CleaningShow finale = show;
    finale.isFinale = true;
    EXPECT_NE(show, finale);
    CleaningShow status = show;
    status.status = QStringLiteral("A");
    EXPECT_NE(show, status);
}

TEST(Records, ThemesCompareByName) {
    Theme lookalike = Theme::violet();
    // Violet's colours under cosmos's name compare equal to cosmos, so only the name counts.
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
        // rgb() includes a full alpha byte, so each expected value is ORed with 0xFF000000:
        // 0xFF5FA2 becomes 0xFFFF5FA2.
        EXPECT_EQ(c.theme.accent.rgb(), 0xFF000000 | c.accent) << c.name;
        EXPECT_EQ(c.theme.highlight.rgb(), 0xFF000000 | c.highlight) << c.name;
        // Mesh entries 0, 4 and 8 are checked as the top-left, centre and bottom-right colours.
        EXPECT_EQ(c.theme.mesh[0].rgb(), 0xFF000000 | c.topLeft) << c.name;
        EXPECT_EQ(c.theme.mesh[4].rgb(), 0xFF000000 | c.centre) << c.name;
        EXPECT_EQ(c.theme.mesh[8].rgb(), 0xFF000000 | c.bottomRight) << c.name;
        EXPECT_EQ(c.theme.mesh[8].alpha(), 255);
    }
}

TEST(Records, SectionsByRawValue) {
    const char* raws[] = {"uninstall", "slim", "duplicates", "map"};
    const Theme* palettes[] = {&Theme::violet(), &Theme::ocean(), &Theme::amber(), &Theme::cosmos()};
    // allSections must follow the same order as raws and palettes.
    for (std::size_t i = 0; i < allSections.size(); ++i) {
        EXPECT_EQ(rawValue(allSections[i]), raws[i]);
        EXPECT_EQ(sectionFromRawValue(raws[i]), allSections[i]);
        EXPECT_EQ(palette(allSections[i]), *palettes[i]);
    }
    // Matching is case-sensitive, and an empty string maps to no section.
    EXPECT_EQ(sectionFromRawValue("Uninstall"), std::nullopt);
    EXPECT_EQ(sectionFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace brightnook

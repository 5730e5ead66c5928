/*
 * Checks the equality and lookup rules of three small model records. Celebration equality leaves
 * out the headline but compares bytes, detail and the failure list in order. CleaningShow compares
 * icons as objects, not by their pixels, and compares progress as a double. Each Section must
 * round-trip through its raw value and map to its own theme palette.
 */
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Celebration.h"
#include "app/toolkit/model/CleaningShow.h"
#include "app/toolkit/model/Section.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>

namespace brightnook {
namespace {

TEST(Records, CelebrationEqualityIgnoresTheHeadline) {
    const Celebration base{
        QStringLiteral("Removed 2 apps"), 1000, QStringLiteral("Moved to the Trash."), {QStringLiteral("A: busy")}};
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
    order.failures = {QStringLiteral("B: gone"), QStringLiteral("A: busy")};
    failures.failures = {QStringLiteral("A: busy"), QStringLiteral("B: gone")};
    // Both lists hold the same two failures in swapped order, so the comparison depends on order.
    EXPECT_NE(order, failures);
}

TEST(Records, CleaningShowEquality) {
    // Two pixmaps filled alike give icons with equal pixels, which the otherIcon case below uses.
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    const QIcon icon(pixmap);
    QPixmap same(8, 8);
    same.fill(Qt::red);
    const QIcon lookalike(same); // equal pixels, another object

    CleaningShow show;
    show.items = {{"/Applications/A.app", QStringLiteral("A"), icon}};
    show.title = QStringLiteral("Removing…");
    show.progress = 0.3;
    EXPECT_EQ(show, show);

    CleaningShow copied = show; // a copied icon is the same object
    EXPECT_EQ(show, copied);

    CleaningShow progressed = show;
    progressed.progress = 0.31;
    EXPECT_NE(show, progressed);

    CleaningShow otherIcon = show;
    otherIcon.items[0].icon = lookalike;
    EXPECT_NE(show, otherIcon);

    CleaningShow notANumber = show;
    notANumber.progress = std::nan("");
    // A show whose progress is NaN is unequal even to itself, as a double compare gives, so such a
    // show never compares as unchanged.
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

TEST(Records, SectionsByRawValue) {
    const char* raws[] = {"uninstall", "slim", "duplicates", "map"};
    const Theme* palettes[] = {&Theme::violet(), &Theme::ocean(), &Theme::amber(), &Theme::cosmos()};
    // The raw values and palettes follow the order of allSections. Raw values match exactly, so a
    // capitalised name or an empty string gives nullopt.
    for (std::size_t i = 0; i < allSections.size(); ++i) {
        EXPECT_EQ(rawValue(allSections[i]), raws[i]);
        EXPECT_EQ(sectionFromRawValue(raws[i]), allSections[i]);
        EXPECT_EQ(palette(allSections[i]), *palettes[i]);
    }
    EXPECT_EQ(sectionFromRawValue("Uninstall"), std::nullopt);
    EXPECT_EQ(sectionFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace brightnook

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Celebration.h"
#include "app/toolkit/model/CleaningShow.h"
#include "app/toolkit/model/Section.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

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
    EXPECT_NE(order, failures);
}

TEST(Records, CleaningShowEquality) {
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

    // Each case changes a copy of `show`; every field counts except where said.
    struct Case {
        const char* why;
        std::function<void(CleaningShow&)> change;
        bool equal;
    };
    const std::vector<Case> cases{
        {"a plain copy (a copied icon is the same object)", [](CleaningShow&) {}, true},
        {"the progress", [](CleaningShow& c) { c.progress = 0.31; }, false},
        {"an icon with equal pixels", [&](CleaningShow& c) { c.items[0].icon = lookalike; }, false},
        {"an item's name", [](CleaningShow& c) { c.items[0].name = QStringLiteral("B"); }, false},
        {"an item's id", [](CleaningShow& c) { c.items[0].id = "/Applications/B.app"; }, false},
        {"one more item", [&](CleaningShow& c) { c.items.push_back(c.items[0]); }, false},
        {"the title", [](CleaningShow& c) { c.title = QStringLiteral("Done"); }, false},
        {"the status", [](CleaningShow& c) { c.status = QStringLiteral("A"); }, false},
        {"the items consumed", [](CleaningShow& c) { c.consumed = 1; }, false},
        {"the finale", [](CleaningShow& c) { c.isFinale = true; }, false},
    };
    for (const Case& c : cases) {
        CleaningShow changed = show;
        c.change(changed);
        EXPECT_EQ(show == changed, c.equal) << c.why;
        EXPECT_EQ(changed == show, c.equal) << c.why;
    }

    CleaningShow notANumber = show; // a progress that is NaN equals nothing, itself included
    notANumber.progress = std::nan("");
    EXPECT_FALSE(notANumber == notANumber);
}

TEST(Records, SectionsByRawValue) {
    const char* raws[] = {"uninstall", "slim", "duplicates", "map"};
    const Theme* palettes[] = {&Theme::violet(), &Theme::ocean(), &Theme::amber(), &Theme::cosmos()};
    for (std::size_t i = 0; i < allSections.size(); ++i) {
        EXPECT_EQ(rawValue(allSections[i]), raws[i]);
        EXPECT_EQ(sectionFromRawValue(raws[i]), allSections[i]);
        EXPECT_EQ(theme(allSections[i]), *palettes[i]);
    }
    EXPECT_EQ(sectionFromRawValue("Uninstall"), std::nullopt);
    EXPECT_EQ(sectionFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace brightnook

#include "app/diskmap/CrumbButton.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace brightnook {
namespace {

struct FitCase {
    std::vector<qreal> natural;
    qreal available;
    std::vector<qreal> widths; // -1: whole
};

TEST(CrumbFitting, MiddleCrumbsGiveWayFirstThenTheEnds) {
    const std::vector<FitCase> cases{
        {{50, 50, 50}, 200, {-1, -1, -1}},             // fits
        {{50, 100, 100, 50}, 200, {-1, 50, 50, -1}},   // the middle shares what the ends leave
        {{50, 30, 200, 50}, 200, {-1, -1, 70, -1}},    // the longest gives way, a short one stays whole
        {{100, 100, 100, 100}, 100, {30, 20, 20, 30}}, // middle at the floor, then the ends
        {{100, 100, 100}, 10, {20, 20, 20}},           // never below the floor: the rest overflows
        {{300}, 100, {100}},                           // a lone crumb shortens too
        {{15, 300}, 100, {-1, 85}},                    // no middle: the ends alone
    };
    for (const FitCase& c : cases) {
        const auto widths = CrumbButton::fittedWidths(c.natural, c.available, 20);
        ASSERT_EQ(widths.size(), c.widths.size());
        for (std::size_t i = 0; i < widths.size(); ++i)
            EXPECT_NEAR(widths[i], c.widths[i], 0.01) << "crumb " << i << " of case " << &c - cases.data();
    }
}

TEST(CrumbFitting, ADeepPathOfLongNamesKeepsItsEndsAndFits) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    const QStringList names{"Macintosh HD", "A folder with a rather long name indeed",
                            "Another folder whose name goes on and on", "Yet one more long folder name here", "Focus"};
    QList<CrumbButton*> crumbs;
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) layout->addWidget(CrumbButton::chevron(9, 0.4, &row));
        crumbs.append(new CrumbButton(names[i], QFont(), Qt::white, &row));
        layout->addWidget(crumbs.back());
    }
    layout->addStretch(1);

    CrumbButton::fitRow(*layout, 400);
    EXPECT_EQ(crumbs.front()->shownText(), names.front());
    EXPECT_EQ(crumbs.back()->shownText(), names.back());
    for (int i = 1; i + 1 < crumbs.size(); ++i) {
        EXPECT_TRUE(crumbs[i]->shownText().contains(QChar(0x2026))) << crumbs[i]->shownText().toStdString();
        EXPECT_EQ(crumbs[i]->toolTip(), names[i]); // the whole name on hover
    }
    layout->invalidate();
    EXPECT_LE(layout->sizeHint().width(), 400);

    // Room again: every crumb whole.
    CrumbButton::fitRow(*layout, 4000);
    for (int i = 0; i < crumbs.size(); ++i) EXPECT_EQ(crumbs[i]->shownText(), names[i]);
}

TEST(CrumbFitting, CrumbsAddedToAShownRowCountBeforeTheirFirstShow) {
    // A row on screen gets a new path: its crumbs and chevrons are fitted
    // before Qt shows them, beside a label that is already shown.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* size = new QLabel(QStringLiteral("12 MB"), &row);
    row.resize(4000, 20);
    row.show();
    const QStringList names{"home", "A folder with a rather long name indeed",
                            "Another folder whose name goes on and on", "Focus"};
    QList<CrumbButton*> crumbs;
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) layout->addWidget(CrumbButton::chevron(9, 0.4, &row));
        crumbs.append(new CrumbButton(names[i], QFont(), Qt::white, &row));
        layout->addWidget(crumbs.back());
    }
    auto* gone = new QLabel(QStringLiteral("hidden on purpose"), &row);
    gone->hide();
    layout->addWidget(gone);
    layout->addWidget(size);
    layout->addStretch(1);

    CrumbButton::fitRow(*layout, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(crumbs.front()->shownText(), names.front());
    EXPECT_EQ(crumbs.back()->shownText(), names.back());
    for (int i = 1; i + 1 < crumbs.size(); ++i)
        EXPECT_TRUE(crumbs[i]->shownText().contains(QChar(0x2026))) << crumbs[i]->shownText().toStdString();
    EXPECT_TRUE(gone->isHidden()); // what the row hid stays hidden
    layout->invalidate();
    EXPECT_LE(layout->sizeHint().width(), 300);
}

} // namespace
} // namespace brightnook

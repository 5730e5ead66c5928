#include "app/diskmap/CrumbButton.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace brightnook {
namespace {

TEST(CrumbFitting, OnlyALastCrumbWiderThanItsRoomIsCut) {
    struct Case {
        qreal natural, room, width; // -1: whole
    };
    for (const Case& c :
         {Case{50, 200, -1}, Case{200, 200, -1}, Case{300, 200, 200}, Case{300, 10, 20}, Case{15, 10, 15}})
        EXPECT_NEAR(CrumbButton::fittedWidth(c.natural, c.room, 20), c.width, 0.01) << c.natural << " in " << c.room;
}

TEST(CrumbFitting, ADeepPathOfLongNamesStaysWhole) {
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
    for (const int width : {4000, 400, 60}) {
        CrumbButton::fitRow(*layout, width);
        for (int i = 0; i < crumbs.size(); ++i) EXPECT_EQ(crumbs[i]->shownText(), names[i]) << i << " at " << width;
    }
    // The last, alone wider than the row, is cut to it; the tooltip keeps its whole name.
    CrumbButton::fitRow(*layout, 20);
    EXPECT_TRUE(crumbs.back()->shownText().contains(QChar(0x2026))) << crumbs.back()->shownText().toStdString();
    EXPECT_EQ(crumbs.back()->toolTip(), names.back());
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
                            "Another folder whose name goes on and on", "Focus, a folder whose name is long too"};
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

    // Counted, the focus does not fit beside the rest: it alone is cut.
    const int width = crumbs[3]->sizeHint().width() + 30;
    CrumbButton::fitRow(*layout, width);
    QCoreApplication::processEvents();
    for (int i = 0; i + 1 < crumbs.size(); ++i) EXPECT_EQ(crumbs[i]->shownText(), names[i]);
    EXPECT_TRUE(crumbs.back()->shownText().contains(QChar(0x2026))) << crumbs.back()->shownText().toStdString();
    for (CrumbButton* crumb : crumbs) EXPECT_TRUE(crumb->isVisible());
    EXPECT_TRUE(gone->isHidden()); // what the row hid stays hidden
}

} // namespace
} // namespace brightnook

#include "app/diskmap/DiskMapScreen.h"

#include "MapFixture.h"
#include "support/StallingFuse.h"

#include "app/diskmap/CrumbButton.h"
#include "app/diskmap/DigitLine.h"
#include "app/diskmap/MapCanvas.h"
#include "app/diskmap/MapInfoBar.h"
#include "app/diskmap/MapResultsView.h"
#include "app/diskmap/TargetChip.h"
#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/SidewaysScroll.h"
#include "support/Polling.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>

namespace brightnook {
namespace {

using Stage = DiskMapModel::Stage;

class DiskMapScreenTest : public test::MapFixture {};

TEST_F(DiskMapScreenTest, GoesFromWelcomeThroughScanningToTheMap) {
    volumes = {{"/", "", true, false, 0, ""}, {"/media/u/Stick", "Stick", false, true, 0, ""}};
    auto model = makeModel();
    DiskMapScreen screen(*model, Theme::cosmos());
    screen.resize(1100, 760);
    screen.show();

    // The welcome: one chip per target, then the folder chip; home is current.
    EXPECT_EQ(screen.currentView(), &screen.welcomeView());
    const QList<TargetChip*> chips = screen.chips();
    ASSERT_EQ(chips.size(), 4);
    EXPECT_EQ(chips[0]->text(), "home");
    EXPECT_EQ(chips[0]->symbol(), "house.fill");
    EXPECT_EQ(chips[2]->symbol(), "externaldrive.fill");
    EXPECT_EQ(chips[1]->text(), "Computer"); // the root volume without a label
    EXPECT_EQ(chips[3]->text(), "Choose a folder…");
    EXPECT_TRUE(chips[0]->isCurrent());
    // A chip makes its target current; no walk starts.
    chips[2]->click();
    EXPECT_TRUE(chips[2]->isCurrent());
    EXPECT_FALSE(chips[0]->isCurrent());
    EXPECT_EQ(model->stage(), Stage::welcome);
    chips[0]->click();

    // "Map it": the scanning view, with the home folder's symbol and no ring.
    screen.mapButton().click();
    EXPECT_EQ(model->stage(), Stage::scanning);
    EXPECT_EQ(screen.currentView(), &screen.scanningView());
    EXPECT_FALSE(screen.scanningOrb().progress());
    EXPECT_EQ(screen.countLine().text(), DiskMapScreen::countLine(model->scannedFiles(), model->scannedBytes()));
    EXPECT_EQ(screen.stopButton().text(), "Stop");

    // The map: crumbs of the root, the legend, the canvas renders.
    ASSERT_TRUE(waitUntilIdle(*model));
    EXPECT_EQ(screen.currentView(), &screen.resultsView());
    MapResultsView& results = screen.resultsView();
    ASSERT_EQ(results.crumbButtons().size(), 1);
    EXPECT_EQ(results.crumbButtons()[0]->text(), "home");
    EXPECT_FALSE(results.crumbButtons()[0]->isEnabled());
    // The first map's crumbs were fitted before the view had its width: with
    // room to spare, the root's name is whole once the view is laid out.
    auto* root = qobject_cast<CrumbButton*>(results.crumbButtons()[0]);
    ASSERT_TRUE(root);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root->shownText() == QStringLiteral("home"); }, 10'000))
        << root->shownText().toStdString();
    EXPECT_FALSE(results.upButton().isEnabled());
    const QStringList legend = results.legendTexts();
    ASSERT_EQ(legend.size(), 3);
    EXPECT_TRUE(legend[0].startsWith("Video ")) << legend[0].toStdString();
    EXPECT_FALSE(results.banner().isShowing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.canvas().rendersApplied() == 1; }, 30'000));
    EXPECT_FALSE(results.canvas().image().isNull());

    // "Map something else" returns to the welcome, which lists the targets anew.
    volumes.pop_back();
    results.elseButton().click();
    EXPECT_EQ(screen.currentView(), &screen.welcomeView());
    EXPECT_EQ(screen.chips().size(), 3);
    // "Map it" again, and "Stop" goes back to the last map.
    screen.mapButton().click();
    EXPECT_EQ(screen.currentView(), &screen.scanningView());
    screen.stopButton().click();
    EXPECT_EQ(screen.currentView(), &screen.resultsView());
    ASSERT_TRUE(waitUntilIdle(*model));
}

TEST_F(DiskMapScreenTest, CrumbsAndUpOneLevelMoveTheFocus) {
    auto model = mapped();
    MapResultsView results(*model, Theme::cosmos());
    results.resize(1000, 700);
    results.show();

    model->zoomInto(node(*model, "docs/deep/er"));
    QList<QAbstractButton*> crumbs = results.crumbButtons();
    ASSERT_EQ(crumbs.size(), 4);
    QStringList names;
    for (QAbstractButton* crumb : crumbs) names.append(crumb->text());
    EXPECT_EQ(names, (QStringList{"home", "docs", "deep", "er"}));
    EXPECT_FALSE(crumbs.back()->isEnabled());
    EXPECT_TRUE(crumbs.front()->isEnabled());
    EXPECT_EQ(results.focusSize().text(), Format::bytes(node(*model, "docs/deep/er")->size));
    EXPECT_TRUE(results.upButton().isEnabled());

    // A crumb above the focus zooms out to it; the crumbs then end there.
    crumbs[1]->click();
    EXPECT_EQ(model->focus(), node(*model, "docs"));
    crumbs = results.crumbButtons();
    ASSERT_EQ(crumbs.size(), 2);
    EXPECT_EQ(crumbs.back()->text(), "docs");

    results.upButton().click();
    EXPECT_EQ(model->focus(), model->tree());
    EXPECT_EQ(results.crumbButtons().size(), 1);
    EXPECT_FALSE(results.upButton().isEnabled());
    ASSERT_TRUE(waitUntilIdle(*model));
}

TEST_F(DiskMapScreenTest, CrumbsAfterAResizeAreThoseOfMovingTheFocusAtThatWidth) {
    const std::string deep = "a folder with a long name/another folder with a long name/third long folder name/last";
    test::writeFile(temp / ("home/" + deep + "/f.bin"), std::string(70'000, 'x'));
    auto model = mapped();
    MapResultsView results(*model, Theme::cosmos());
    results.resize(1600, 700);
    results.show();
    auto focusDeep = [&] {
        model->zoomOut();
        model->zoomInto(node(*model, deep));
        QCoreApplication::processEvents();
    };
    auto shown = [&] {
        QStringList texts;
        for (QAbstractButton* crumb : results.crumbButtons())
            texts.append(static_cast<CrumbButton*>(crumb)->shownText());
        return texts.join(QStringLiteral(" > ")).toStdString();
    };
    focusDeep();
    const std::string whole =
        "home > a folder with a long name > another folder with a long name > third long folder name > last";
    ASSERT_EQ(shown(), whole);
    // The view's width at which the whole path just fits its row.
    QWidget* row = results.crumbButtons().front()->parentWidget();
    const auto* scroll = qobject_cast<const QAbstractScrollArea*>(row->parentWidget()->parentWidget());
    ASSERT_TRUE(scroll);
    const int fits = results.width() - scroll->viewport()->width() + row->sizeHint().width();

    // Narrowed, widened, narrowed again and back: after each resize the
    // crumbs are what moving the focus gives at that width.
    for (const int width : {fits + 40, fits - 30, fits + 5, fits - 120, fits - 30, fits + 40}) {
        results.resize(width, 700);
        QCoreApplication::processEvents();
        const std::string afterResize = shown();
        focusDeep();
        EXPECT_EQ(afterResize, shown()) << "at " << width - fits << " from the whole path's width";
        // Whole names at every width; a row too narrow shows its end, the far end faded.
        EXPECT_EQ(shown(), whole) << "at " << width - fits;
        EXPECT_EQ(results.crumbScroll().fadesStart(), width < fits) << "at " << width - fits;
        EXPECT_FALSE(results.crumbScroll().fadesEnd()) << "at " << width - fits;
    }
    ASSERT_TRUE(waitUntilIdle(*model));
}

// Deep down a tree in the smallest window: the folder in view and the
// folders nearest it keep their whole names and lie in view; the far end of
// the path goes off under the row's fade, not into stubs.
TEST_F(DiskMapScreenTest, DeepDownInTheSmallestWindowTheNearEndOfTheCrumbsStaysWhole) {
    const QStringList names{"Documents",   "library",         "Application Support", "Projects of the year",
                            "photographs", "summer holidays", "raw material",        "selected for print",
                            "second pass", "lectures"};
    test::writeFile(temp / ("home/" + names.join('/').toStdString() + "/f.bin"), std::string(70'000, 'x'));
    auto model = mapped();
    DiskMapScreen screen(*model, Theme::cosmos());
    // The smallest window leaves the screen about this much room.
    screen.resize(790, 680);
    screen.show();
    ASSERT_EQ(screen.currentView(), &screen.resultsView());
    MapResultsView& results = screen.resultsView();
    model->zoomInto(node(*model, names.join('/').toStdString()));
    SidewaysScroll& scroll = results.crumbScroll();
    ASSERT_TRUE(test::waitUntil(
        [&] { return scroll.isVisible() && scroll.viewport()->width() > 0 && results.crumbButtons().size() == 11; }));
    QCoreApplication::processEvents();

    const QList<QAbstractButton*> crumbs = results.crumbButtons();
    ASSERT_EQ(crumbs.size(), 11);
    const QRect inView = scroll.viewport()->rect();
    for (int i = 0; i < 3; ++i) {
        auto* crumb = static_cast<CrumbButton*>(crumbs[crumbs.size() - 1 - i]);
        EXPECT_EQ(crumb->shownText(), crumb->text());
        const QRect at(crumb->mapTo(scroll.viewport(), QPoint()), crumb->size());
        EXPECT_TRUE(inView.contains(at)) << crumb->text().toStdString() << " lies outside the row";
    }
    EXPECT_EQ(static_cast<CrumbButton*>(crumbs.back())->shownText(), "lectures");
    // No name is cut to a stub; the far end lies before the row's start, faded.
    for (QAbstractButton* crumb : crumbs) {
        const QString shown = static_cast<CrumbButton*>(crumb)->shownText();
        EXPECT_TRUE(shown == crumb->text() || shown.size() > 6) << shown.toStdString();
    }
    EXPECT_TRUE(scroll.fadesStart());
    EXPECT_FALSE(scroll.fadesEnd());
    EXPECT_LT(crumbs.front()->mapTo(scroll.viewport(), QPoint()).x(), 0);
    ASSERT_TRUE(waitUntilIdle(*model));
}

TEST_F(DiskMapScreenTest, AFolderThatStallsGivesAPartialMapAndTheBanner) {
    test::makeFolders(temp / "mnt");
    test::StallingFuse fuse(temp / "mnt");
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);
    auto model = makeModel();
    DiskMapScreen screen(*model, Theme::cosmos());
    screen.resize(1100, 760);
    screen.show();

    // "Choose a folder…" with the folder whose "slow" listing never ends.
    picked = fuse.mountPoint();
    screen.chips().back()->click();
    EXPECT_EQ(screen.currentView(), &screen.scanningView());
    ASSERT_TRUE(waitUntilIdle(*model));
    ASSERT_EQ(screen.currentView(), &screen.resultsView());
    EXPECT_EQ(model->heldUpFolders(), 1);
    MapResultsView& results = screen.resultsView();
    EXPECT_TRUE(results.banner().isShowing());
    EXPECT_TRUE(results.banner().isVisibleTo(&screen));
    // What could be read is mapped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.canvas().rendersApplied() == 1; }, 30'000));
    EXPECT_GT(model->tree()->size, 0);

    // Closing the banner forgets the held-up folders of this map.
    results.banner().closeButton()->click();
    EXPECT_EQ(model->heldUpFolders(), 0);
    EXPECT_FALSE(results.banner().isShowing());
}

TEST_F(DiskMapScreenTest, TheWelcomeSubtitleKeepsAllItsLinesInTheSmallestWindow) {
    auto model = makeModel();
    DiskMapScreen screen(*model, Theme::cosmos());
    // The smallest window leaves the screen about this much room.
    screen.resize(790, 680);
    screen.show();
    QLabel* subtitle = nullptr;
    for (QLabel* label : screen.welcomeView().findChildren<QLabel*>())
        if (label->text().startsWith("See where the space goes")) subtitle = label;
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text(), "See where the space goes, and open any folder in the file manager with a click.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return subtitle->isVisible() && subtitle->width() > 0; }, 10'000));
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
    EXPECT_LE(subtitle->width(), DiskMapScreen::lineWidth);
}

TEST(DiskMapScreenRules, ScanFractionAndCountLine) {
    struct Case {
        std::int64_t scanned;
        std::optional<std::int64_t> expected;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {500, std::nullopt, std::nullopt}, // a folder: no ring
        {250, 1000, 0.25},
        {5000, 1000, 0.99}, // never full while walking
        {0, 0, 0.0},        // divides by 1
        {1, 1, 0.99},
    };
    for (const Case& c : cases) EXPECT_EQ(DiskMapScreen::scanFraction(c.scanned, c.expected), c.fraction);
    EXPECT_EQ(DiskMapScreen::countLine(1, 0), "1 file · Zero KB");
}

// A shown count rolls its changed digits in and comes to rest on the new
// text; digits that stay put are drawn where they were all along.
TEST(DigitLine, ChangedDigitsRollInAndSettle) {
    QWidget window;
    auto* line = new DigitLine(QFont(), Qt::white, &window);
    line->setText(QStringLiteral("120 files"));
    line->setGeometry(0, 0, 200, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage before = line->grab().toImage();
    EXPECT_FALSE(line->isRolling());

    line->setText(QStringLiteral("125 files"));
    EXPECT_TRUE(line->isRolling());
    const QImage rolling = line->grab().toImage();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->isRolling(); }, 5000));
    const QImage after = line->grab().toImage();
    EXPECT_NE(rolling, after);
    EXPECT_NE(before, after);
    // Everything left of the third digit ("12") is the same in all three pictures.
    const QString shown = QStringLiteral("125 files");
    const int third = int((200 - DigitCells::width(QFont(), shown)) / 2 + DigitCells::glyphs(QFont(), shown)[2].x);
    const QRect steady(0, 0, third, 30);
    EXPECT_EQ(before.copy(steady), rolling.copy(steady));
    EXPECT_EQ(before.copy(steady), after.copy(steady));

    // Hidden, a change shows at once.
    window.hide();
    line->setText(QStringLiteral("200 files"));
    EXPECT_FALSE(line->isRolling());
}

} // namespace
} // namespace brightnook

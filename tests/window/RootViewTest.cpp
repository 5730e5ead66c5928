/*
 * Exercises the root window over a live model. The fixture builds a model with counted access and
 * volume reads, shows a RootView at 1160 by 760, and waits until the window is exposed so that
 * synthesised clicks and key presses reach it. Tests drive the three tools' phases, shows and
 * celebrations, then check the derived state: whether the main row is covered, which overlays
 * stack and in what order, the cover effect's blur and opacity, click and focus blocking, the
 * aurora's theme, and the standard cleaning and celebration overlays. Animations and event-loop
 * work are polled for up to thirty seconds.
 */
#include "app/duplicates/DuplicatesModel.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/CleaningOverlay.h"
#include "app/toolkit/widgets/DiskCard.h"
#include "app/toolkit/widgets/ProgressCapsule.h"
#include "app/toolkit/widgets/SidebarRow.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace brightnook {
namespace {

class RootViewTest : public ::testing::Test {
protected:
    // A click as the window system delivers it, so hit testing applies.
    void click(QWidget& target) {
        // Maps the target's centre into view coordinates and clicks on the window handle. A widget
        // under an overlay, or marked transparent to the mouse, therefore does not get the click
        // the way a direct widget click would.
        QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, target.mapTo(view.get(), target.rect().center()));
    }

    // Waits until the cover effect draws `blur` and `opacity`, within the
    // tolerances the tests check.
    bool coverSettles(double blur, double opacity) {
        const CoverEffect& cover = view->coverEffect();
        // Returns false on timeout; callers wrap it in EXPECT or ASSERT.
        return QTest::qWaitFor(
            [&] { return std::abs(cover.blurRadius() - blur) < 0.1 && std::abs(cover.opacity() - opacity) < 0.01; },
            30000);
    }

    void SetUp() override {
        QSettings().clear();
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        environment.fullDiskAccess = [this] {
            ++accessReads;
            return access;
        };
        environment.volumeSpace = [this](const std::string&) {
            ++diskReads;
            return volume;
        };
        environment.sounds = &sounds;
        model = std::make_unique<AppModel>(environment);
        // The view takes the model and the updater. TearDown resets it before the model, the
        // reverse of the order they were built in.
        view = std::make_unique<RootView>(*model, updater);
        view->resize(1160, 760);
        view->show();
        // Until the window is exposed, window-level mouse and key events would not be delivered.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override {
        view.reset();
        model.reset();
        QSettings().clear();
    }

    test::TempDir temp;
    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    Updater updater;
    // Access starts denied here, unlike in the model's own tests.
    bool access = false;
    int accessReads = 0;
    int diskReads = 0;
    std::optional<DiskUsage::VolumeSpace> volume = DiskUsage::VolumeSpace{400, 1000};
    std::unique_ptr<AppModel> model;
    std::unique_ptr<RootView> view;
};

// A show with only a title, which is enough for a tool to accept the cleaning phase.
CleaningShow aShow() {
    CleaningShow show;
    show.title = QStringLiteral("Cleaning");
    return show;
}

// A layer's name, to tell the views apart.
QString nameOf(RootView::Overlay layer) {
    // Section's raw name followed by the phase as an integer, used as an object name to tell the
    // overlay views apart.
    return QString::fromUtf8(rawValue(layer.section).data(), qsizetype(rawValue(layer.section).size())) +
        QString::number(int(layer.phase));
}

Celebration aCelebration(std::int64_t bytes) {
    Celebration celebration;
    celebration.headline = QStringLiteral("Done");
    celebration.bytes = bytes;
    return celebration;
}

TEST_F(RootViewTest, CoveredAndOverlaysFollowTheToolsPhases) {
    using O = RootView::Overlay;
    struct Tool {
        Phase phase = Phase::welcome;
        bool show = false;
        bool celebration = false;
    };
    struct Case {
        const char* why;
        Tool uninstaller, slimmer, duplicates;
        bool covered;
        std::vector<O> overlays;
    };
    // A tool covers the window only while cleaning with a show or done with a celebration; results
    // and scanning never cover. In the stacked case the expected list puts the slimmer's cleaning
    // first, then the done overlays, uninstall before duplicates.
    const std::vector<Case> cases{
        {"nothing running", {}, {}, {}, false, {}},
        {"results never cover", {Phase::results}, {Phase::scanning}, {Phase::results}, false, {}},
        {"cleaning with its show", {Phase::cleaning, true}, {}, {}, true, {O{Section::uninstall, Phase::cleaning}}},
        {"cleaning without a show is refused", {Phase::cleaning}, {}, {}, false, {}},
        {"done without a celebration is refused", {}, {Phase::done}, {}, false, {}},
        {"slim celebrates", {}, {Phase::done, false, true}, {}, true, {O{Section::slim, Phase::done}}},
        {"duplicates cleaning", {}, {}, {Phase::cleaning, true}, true, {O{Section::duplicates, Phase::cleaning}}},
        {"a celebration needs done", {Phase::results, true, true}, {}, {}, false, {}},
        {"stacked in table order",
         {Phase::done, true, true},
         {Phase::cleaning, true},
         {Phase::done, false, true},
         true,
         {O{Section::slim, Phase::cleaning}, O{Section::uninstall, Phase::done}, O{Section::duplicates, Phase::done}}},
    };
    for (const Case& c : cases) {
        auto apply = [](auto* tool, const Tool& state) {
            // One model serves every case, so each tool is first reset to results. Its show and
            // celebration are then set from a neutral phase before it moves to the target phase.
            tool->setPhase(Phase::results);
            tool->setShow(state.show ? std::optional(aShow()) : std::nullopt);
            tool->setCelebration(state.celebration ? std::optional(aCelebration(5)) : std::nullopt);
            tool->setPhase(state.phase);
        };
        apply(model->uninstaller(), c.uninstaller);
        apply(model->slimmer(), c.slimmer);
        apply(model->duplicates(), c.duplicates);
        EXPECT_EQ(view->isCovered(), c.covered) << c.why;
        EXPECT_EQ(view->coverEffect().isCovered(), c.covered) << c.why;
        // Covering also makes the main row ignore the mouse.
        EXPECT_EQ(view->mainRow().testAttribute(Qt::WA_TransparentForMouseEvents), c.covered) << c.why;
        EXPECT_EQ(view->overlays(), c.overlays) << c.why;
    }
}

// finishSlimDown returns the slimmer to results and clears its celebration and show. That drops
// the cover, the overlay and the mint theme, leaving uninstall's violet.
TEST_F(RootViewTest, SlimDownDoneGoesBackToTheResultsUncovered) {
    SlimmerModel& slimmer = *model->slimmer();
    slimmer.setShow(aShow());
    slimmer.setCelebration(aCelebration(9));
    slimmer.setPhase(Phase::done);
    ASSERT_TRUE(view->isCovered());
    ASSERT_EQ(model->theme(), Theme::mint());

    view->finishSlimDown();
    EXPECT_EQ(slimmer.phase(), Phase::results);
    EXPECT_FALSE(slimmer.celebration().has_value());
    EXPECT_FALSE(slimmer.show().has_value());
    EXPECT_FALSE(view->isCovered());
    EXPECT_TRUE(view->overlays().empty());
    EXPECT_EQ(model->theme(), Theme::violet());
}

TEST_F(RootViewTest, OverlayViewsComeAndGoWithTheirLayers) {
    using O = RootView::Overlay;
    std::vector<O> made;
    // Records every layer the view asks for and names each widget after it, so order and reuse can
    // be checked.
    view->setOverlayMaker([&](O layer) {
        made.push_back(layer);
        auto* overlay = new QWidget;
        overlay->setObjectName(nameOf(layer));
        return overlay;
    });
    EXPECT_TRUE(view->overlayViews().empty());
    EXPECT_TRUE(view->overlayLayer().testAttribute(Qt::WA_TransparentForMouseEvents));

    model->duplicates()->setShow(aShow());
    model->duplicates()->setPhase(Phase::cleaning);
    model->uninstaller()->setCelebration(aCelebration(3));
    model->uninstaller()->setPhase(Phase::done);
    // Uninstall's celebration comes first and duplicates' cleaning second, although duplicates was
    // set first.
    ASSERT_EQ(view->overlayViews().size(), 2u);
    QWidget* celebration = view->overlayViews()[0];
    QWidget* cleaning = view->overlayViews()[1];
    EXPECT_EQ(celebration->objectName(), nameOf(O{Section::uninstall, Phase::done}));
    EXPECT_EQ(cleaning->objectName(), nameOf(O{Section::duplicates, Phase::cleaning}));
    // Each overlay fills the whole view.
    EXPECT_EQ(cleaning->geometry(), view->rect());
    // Duplicates lie on top; the overlays take the clicks now.
    EXPECT_EQ(view->overlayLayer().childAt(view->rect().center()), cleaning);
    EXPECT_FALSE(view->overlayLayer().testAttribute(Qt::WA_TransparentForMouseEvents));
    // Each fades in, and then leaves its effect slot free again.
    EXPECT_NE(cleaning->graphicsEffect(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cleaning->graphicsEffect() == nullptr; }, 30000));

    // Cleaning gives way to the celebration: a new view, made afresh.
    model->duplicates()->setCelebration(aCelebration(7));
    model->duplicates()->setPhase(Phase::done);
    ASSERT_EQ(view->overlayViews().size(), 2u);
    EXPECT_EQ(view->overlayViews()[1]->objectName(), nameOf(O{Section::duplicates, Phase::done}));
    // Dismissing both and celebrating uninstall again asks the maker for a fourth view rather than
    // reusing the second one.
    model->duplicates()->dismissCelebration();
    model->uninstaller()->dismissCelebration();
    model->uninstaller()->setCelebration(aCelebration(3));
    model->uninstaller()->setPhase(Phase::done);
    EXPECT_EQ(made,
              (std::vector<O>{O{Section::duplicates, Phase::cleaning}, O{Section::uninstall, Phase::done},
                              O{Section::duplicates, Phase::done}, O{Section::uninstall, Phase::done}}));
    model->uninstaller()->dismissCelebration();
    EXPECT_TRUE(view->overlayViews().empty());
    EXPECT_TRUE(view->overlayLayer().testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Cleaning sets the cover's targets to blur 16 and opacity 0.35 at once; the drawn values then
// glide towards them.
TEST_F(RootViewTest, CoveredRowIsBlurredDimmedAndIgnoresClicks) {
    QSignalSpy covered(view.get(), &RootView::coveredChanged);
    SidebarRow& slim = view->sidebar().row(Section::slim);
    SidebarRow& map = view->sidebar().row(Section::map);

    model->uninstaller()->setShow(aShow());
    model->uninstaller()->setPhase(Phase::cleaning);
    ASSERT_EQ(covered.count(), 1);
    EXPECT_DOUBLE_EQ(view->coverEffect().targetBlurRadius(), 16);
    EXPECT_DOUBLE_EQ(view->coverEffect().targetOpacity(), 0.35);
    // The glide takes about half a second with a critically damped spring.
    EXPECT_TRUE(coverSettles(16, 0.35));
    EXPECT_NEAR(view->coverEffect().blurRadius(), 16, 0.1);
    EXPECT_NEAR(view->coverEffect().opacity(), 0.35, 0.01);
    EXPECT_TRUE(view->coverEffect().isEnabled());

    // A click on the covered sidebar leaves the section as it was.
    click(slim);
    EXPECT_EQ(model->section(), Section::uninstall);
    // Done covers too, until the celebration is dismissed.
    model->uninstaller()->setCelebration(aCelebration(3));
    model->uninstaller()->setPhase(Phase::done);
    click(slim);
    EXPECT_EQ(model->section(), Section::uninstall);
    // Going from cleaning to done keeps the window covered, so coveredChanged does not fire a
    // second time.
    EXPECT_EQ(covered.count(), 1);

    model->uninstaller()->dismissCelebration();
    EXPECT_FALSE(view->isCovered());
    EXPECT_EQ(covered.count(), 2);
    click(map);
    EXPECT_EQ(model->section(), Section::map);
    // Once uncovered, the effect glides back to no blur and full opacity.
    EXPECT_TRUE(coverSettles(0, 1));
    EXPECT_NEAR(view->coverEffect().blurRadius(), 0, 0.1);
    EXPECT_NEAR(view->coverEffect().opacity(), 1, 0.01);
}

// The screen has one child already transparent to the mouse and one plain child. Covering marks
// the plain one, and uncovering clears only that mark, leaving the pre-set flag in place. The
// focused sidebar row loses focus and its policy while covered, and gets its original policy back
// afterwards.
TEST_F(RootViewTest, CoveringIsUndoneExactly) {
    auto* screen = new QWidget;
    auto* passThrough = new QWidget(screen);
    passThrough->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* plain = new QWidget(screen);
    view->setScreen(Section::uninstall, screen);
    EXPECT_EQ(view->currentScreen(), screen);

    SidebarRow& row = view->sidebar().row(Section::map);
    const Qt::FocusPolicy policy = row.focusPolicy();
    row.setFocus();

    model->slimmer()->setShow(aShow());
    model->slimmer()->setPhase(Phase::cleaning);
    EXPECT_TRUE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Nor can the keyboard reach the covered row.
    EXPECT_FALSE(row.hasFocus());
    EXPECT_EQ(row.focusPolicy(), Qt::NoFocus);
    model->slimmer()->setPhase(Phase::results);
    EXPECT_FALSE(plain->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(passThrough->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(row.focusPolicy(), policy);
}

TEST_F(RootViewTest, WidgetsMadeWhileCoveredAreCoveredToo) {
    auto* screen = new QWidget;
    view->setScreen(Section::uninstall, screen);
    model->uninstaller()->setShow(aShow());
    model->uninstaller()->setPhase(Phase::cleaning);

    // A screen that rebuilds its list while the tool cleans.
    auto* button = new QPushButton(QStringLiteral("Remove"), screen);
    button->setGeometry(20, 20, 120, 40);
    button->show();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    click(*button);
    EXPECT_EQ(clicked.count(), 0);
    // Tab, an explicit setFocus and a Space press all fail to reach the button; a click works
    // again only once the tool is back at results.
    view->activateWindow();
    QTest::keyClick(view->windowHandle(), Qt::Key_Tab);
    EXPECT_FALSE(button->hasFocus());
    button->setFocus(); // even when something hands it the focus
    EXPECT_FALSE(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 0);

    model->uninstaller()->setPhase(Phase::results);
    click(*button);
    EXPECT_EQ(clicked.count(), 1);
}

// The uninstall section starts with a screen of its own and the violet aurora. Switching to
// duplicates swaps the screen and turns the aurora amber.
TEST_F(RootViewTest, SectionsShowTheirScreenAndTheAuroraTakesTheTheme) {
    EXPECT_EQ(view->aurora().theme(), Theme::violet());
    QWidget* emptyUninstall = view->currentScreen();
    ASSERT_NE(emptyUninstall, nullptr);
    model->setSection(Section::duplicates);
    EXPECT_EQ(view->currentScreen(), view->screen(Section::duplicates));
    EXPECT_NE(view->currentScreen(), emptyUninstall);
    EXPECT_EQ(view->aurora().theme(), Theme::amber());

    // A cleaning that freed bytes turns the window mint, whatever the section.
    model->duplicates()->setCelebration(aCelebration(1));
    model->duplicates()->setPhase(Phase::done);
    EXPECT_EQ(view->aurora().theme(), Theme::mint());
    // The Disk Map never covers.
    model->duplicates()->setPhase(Phase::results);
    model->setSection(Section::map);
    EXPECT_FALSE(view->isCovered());
    EXPECT_EQ(view->aurora().theme(), Theme::cosmos());
}

// Each activation rereads both access and disk. A second activation with nothing changed still
// reads both, emits no second signal and leaves the uninstaller at welcome.
TEST_F(RootViewTest, ActivationRereadsAccessAndDiskEveryTime) {
    const int accessBefore = accessReads, diskBefore = diskReads;
    QSignalSpy accessChanged(model.get(), &AppModel::hasFullDiskAccessChanged);
    access = true;
    volume = DiskUsage::VolumeSpace{300, 1000};
    view->applicationBecameActive();
    EXPECT_TRUE(model->hasFullDiskAccess());
    EXPECT_EQ(model->diskFree(), 300);
    view->applicationBecameActive(); // nothing changed: read again, told once
    EXPECT_EQ(accessReads - accessBefore, 2);
    EXPECT_EQ(diskReads - diskBefore, 2);
    EXPECT_EQ(accessChanged.count(), 1);
    EXPECT_EQ(model->uninstaller()->phase(), Phase::welcome);
}

// Whatever the tools do, a covered window always has an overlay on top,
// so there is always a button to press.
TEST_F(RootViewTest, NeverCoveredWithoutAnOverlay) {
    // Seed 7 makes the 400 random steps the same on every run. Each step applies one of five
    // actions to a random tool.
    view->setOverlayMaker([](RootView::Overlay) { return new QWidget; });
    std::mt19937 random(7);
    const std::vector<ToolModel*>& tools = model->tools();
    for (int step = 0; step < 400; ++step) {
        ToolModel* tool = tools[random() % tools.size()];
        switch (random() % 5) {
            case 0:
                // Phase values 0 to 4 are cast directly from the random number.
                tool->setPhase(Phase(random() % 5));
                break;
            case 1:
                tool->setShow(random() % 2 ? std::optional(aShow()) : std::nullopt);
                break;
            case 2:
                tool->setCelebration(random() % 2 ? std::optional(aCelebration(random() % 3)) : std::nullopt);
                break;
            case 3:
                tool->beginCleaning(aShow());
                break;
            default:
                tool->finishCleaning(aCelebration(2));
                break;
        }
        if (view->isCovered()) {
            ASSERT_FALSE(view->overlays().empty()) << "step " << step;
        }
        // The built views must always match the overlay list in count, not just while covered.
        ASSERT_EQ(view->overlayViews().size(), view->overlays().size()) << "step " << step;
    }
}

// The aurora repaints beneath the covered row many times a second; the row
// is blurred once and again only when it changes or resizes.
TEST_F(RootViewTest, CoveredRowIsBlurredAgainOnlyWhenItChanges) {
    view->setOverlayMaker({});
    CoverEffect& cover = view->coverEffect();
    // Covers the row, then waits until the blur and dim have finished gliding.
    model->uninstaller()->beginCleaning(aShow());
    ASSERT_TRUE(coverSettles(16, 0.35));
    // The disk card's bar grows in from the start. Its last steps move it by
    // less than a pixel's shade, so a look may find the row unchanged while
    // it still glides and a later frame tell otherwise: wait until it stands.
    const ProgressCapsule& bar = view->sidebar().diskCard().bar();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar.currentFillWidth() == ProgressCapsule::fillWidth(bar.width(), bar.value()); }, 30000));
    // Waits for a look that finds the row unchanged before taking the blur count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cover.lookAtRow(); }, 30000));
    const int blurs = cover.blurCount();
    EXPECT_GE(blurs, 1);
    // Twenty aurora repaints beneath the cover must not blur the row again.
    for (int frame = 0; frame < 20; ++frame) view->aurora().repaint();
    EXPECT_EQ(cover.blurCount(), blurs);
    EXPECT_FALSE(cover.lookAtRow()); // drawn the same: nothing to do
    EXPECT_EQ(cover.blurCount(), blurs);
    // Nothing in the row asked to be repainted: once the glide's last look
    // is over, the timer's looks draw nothing.
    const int settling = cover.lookChecks();
    // Four timer checks are allowed first, so that the glide's last look is over. Four more checks
    // must then pass without a new row drawing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cover.lookChecks() >= settling + 4; }, 30000));
    const int drawings = cover.rowDrawings();
    const int checks = cover.lookChecks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cover.lookChecks() >= checks + 4; }, 30000));
    EXPECT_EQ(cover.rowDrawings(), drawings);

    // The disk card changes beneath the cover; a look finds it by itself.
    volume = DiskUsage::VolumeSpace{100, 1000};
    model->refreshDisk();
    // No repaint is asked for; the timer's look alone has to notice the change and blur again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cover.blurCount() > blurs; }, 30000));

    const int beforeResize = cover.blurCount();
    // A resize changes the row's size, so the next repaint must blur again.
    view->resize(1200, 800);
    view->repaint();
    EXPECT_GT(cover.blurCount(), beforeResize);

    // Uncovered, the picture is let go and the row drawn as it is.
    model->uninstaller()->setPhase(Phase::results);
    ASSERT_TRUE(coverSettles(0, 1));
    const int uncovered = cover.blurCount();
    // Once uncovered, neither the view's nor the aurora's repaint adds a blur.
    view->repaint();
    view->aurora().repaint();
    EXPECT_EQ(cover.blurCount(), uncovered);
}

TEST_F(RootViewTest, StandardOverlaysShowTheToolsAndActOnThem) {
    UninstallerModel& uninstaller = *model->uninstaller();
    // beginCleaning from the starting phase yields a single cleaning overlay of the standard type.
    uninstaller.beginCleaning(aShow());
    ASSERT_EQ(view->overlayViews().size(), 1u);
    auto* cleaning = qobject_cast<CleaningOverlay*>(view->overlayViews()[0]);
    ASSERT_NE(cleaning, nullptr);
    CleaningShow later = aShow();
    later.status = QStringLiteral("Example.app");
    // The open overlay picks up a later show's status without being rebuilt.
    uninstaller.setShow(later);
    EXPECT_EQ(cleaning->cleaningShow().status, later.status);

    RemovalReport removal;
    // One removal record in the last report makes Undo visible on the celebration.
    removal.records.push_back(RemovalRecord{});
    uninstaller.setLastReport(removal);
    uninstaller.finishCleaning(Celebration{QStringLiteral("Removed"), 5, {}, {}});
    ASSERT_EQ(view->overlayViews().size(), 1u);
    auto* celebrating = qobject_cast<CelebrationOverlay*>(view->overlayViews()[0]);
    ASSERT_NE(celebrating, nullptr);
    EXPECT_TRUE(celebrating->undoButton()->isVisible());
    // A new wording alone is not announced; the overlay shows it when it next draws.
    ASSERT_TRUE(QTest::qWaitFor([&] { return celebrating->graphicsEffect() == nullptr; }, 30000)); // faded in
    QSignalSpy announced(&uninstaller, &ToolModel::celebrationChanged);
    uninstaller.setCelebration(Celebration{QStringLiteral("Reworded"), 5, {}, {}});
    EXPECT_EQ(announced.count(), 0);
    celebrating->repaint();
    EXPECT_EQ(celebrating->headlineLabel()->text(), QStringLiteral("Reworded"));
    // Return presses Done: back to the results, the overlay goes.
    QTest::keyClick(celebrating, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return uninstaller.phase() == Phase::results; }, 30000));
    EXPECT_TRUE(view->overlayViews().empty());
    // Done also clears the uninstaller's last report.
    EXPECT_FALSE(uninstaller.lastReport().has_value());

    // Slim Down offers Done alone, which returns it to its results.
    model->slimmer()->finishCleaning(Celebration{QStringLiteral("Slimmed"), 9, {}, {}});
    ASSERT_EQ(view->overlayViews().size(), 1u);
    celebrating = qobject_cast<CelebrationOverlay*>(view->overlayViews()[0]);
    ASSERT_NE(celebrating, nullptr);
    EXPECT_FALSE(celebrating->undoButton()->isVisible());
    EXPECT_FALSE(celebrating->emptyTrashButton()->isVisible());
    celebrating->doneButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->slimmer()->phase() == Phase::results; }, 30000));
    EXPECT_FALSE(model->slimmer()->celebration().has_value());
}

// While a delete for good runs (its password prompt may be open), the
// overlay shows it: Undo and "Empty from the Trash…" cannot act and are off,
// for each tool that shares the overlay; Done stays.
TEST_F(RootViewTest, ARunningDeleteForGoodTurnsUndoAndEmptyOff) {
    // Runs the same check for the uninstaller and the duplicates tool, switching to each tool's
    // section first.
    for (ReversibleToolModel* tool : std::vector<ReversibleToolModel*>{model->uninstaller(), model->duplicates()}) {
        model->setSection(tool == model->uninstaller() ? Section::uninstall : Section::duplicates);
        RemovalReport removal;
        // One record of 5 bytes moved from temp/gone into the sandbox's Trash/files.
        removal.records.push_back(
            RemovalRecord{temp / "gone", temp / "Trash/files/gone", 5, std::nullopt, std::nullopt, std::nullopt});
        tool->setLastReport(removal);
        tool->finishCleaning(Celebration{QStringLiteral("Removed"), 5, {}, {}});
        ASSERT_EQ(view->overlayViews().size(), 1u);
        auto* celebrating = qobject_cast<CelebrationOverlay*>(view->overlayViews()[0]);
        ASSERT_NE(celebrating, nullptr);
        EXPECT_TRUE(celebrating->undoButton()->isEnabled());

        // The work's end comes back through the event loop, so the running state stands until then.
        tool->purge();
        ASSERT_TRUE(tool->isPurging());
        EXPECT_FALSE(celebrating->undoButton()->isEnabled());
        EXPECT_FALSE(celebrating->emptyTrashButton()->isEnabled());
        EXPECT_TRUE(celebrating->doneButton()->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tool->isPurging(); }, 30000));
        // After the purge, Undo is either enabled again or hidden.
        EXPECT_TRUE(celebrating->undoButton()->isEnabled() || !celebrating->undoButton()->isVisible());
        tool->dismissCelebration();
        // Waits until the overlay is gone, so the next pass starts from an empty stack and its
        // size check holds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->overlayViews().empty(); }, 30000));
    }
}

TEST_F(RootViewTest, MinimumSize) {
    // The window cannot be made smaller than 1000 by 680, and the sidebar is 214 wide.
    EXPECT_EQ(view->minimumSize(), QSize(1000, 680));
    EXPECT_EQ(view->sidebar().width(), 214);
}

} // namespace
} // namespace brightnook

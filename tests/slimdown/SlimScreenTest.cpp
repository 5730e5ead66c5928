// The Slim Down screen offscreen over a scanned sandbox, and the whole road
// through the real window: scan, check two apps (one needs the password),
// confirm, slim through /bin/sh, restore one from the history.
#include "SlimDownFixture.h"

#include "app/slimdown/SlimScreen.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/SidebarRow.h"
#include "app/update/Updater.h"
#include "app/window/MainWindow.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"
#include "core/foundation/MachO.h"
#include "core/slimming/SignatureCheck.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <map>

namespace brightnook {
namespace {

namespace fs = std::filesystem;

QStringList noticeTexts(QWidget* within) {
    QStringList texts;
    for (Notice* notice : within->findChildren<Notice*>()) texts << notice->text();
    return texts;
}

class SlimScreenTest : public test::SlimDownFixture {
protected:
    void show() {
        screen = std::make_unique<SlimScreen>(model(), Theme::ocean());
        screen->resize(900, 640);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    void TearDown() override { screen.reset(); }

    SlimRow* row(const std::string& name) const {
        for (SlimRow* r : screen->rows())
            if (r->plan().app.name == name) return r;
        return nullptr;
    }

    std::unique_ptr<SlimScreen> screen;
};

TEST_F(SlimScreenTest, NothingToSlimStillListsTheAppsLeftAlone) {
    test::SlimAppSpec apple;
    apple.name = "Zeta";
    apple.bundleID = "com.apple.zeta";
    apple.executable = "universal-large";
    test::makeApp(sandbox().applications(), apple);
    show();
    EXPECT_TRUE(screen->hero().isVisible());
    EXPECT_EQ(screen->hero().titleLabel()->text(), QStringLiteral("Apple silicon only"));
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("All slim already"));
    EXPECT_FALSE(screen->selectButton().isVisible());
    ASSERT_TRUE(screen->emptyLabel());
    EXPECT_EQ(screen->emptyLabel()->text(), QStringLiteral("No app has Intel code left to remove."));
    EXPECT_TRUE(screen->rows().isEmpty());
    EXPECT_TRUE(screen->restoreButtons().isEmpty()); // no history, no heading

    ASSERT_TRUE(screen->disclosure());
    EXPECT_EQ(screen->disclosure()->text(), QStringLiteral("Left alone: 1"));
    EXPECT_TRUE(screen->excludedRows().isEmpty());
    QTest::mouseClick(screen->disclosure(), Qt::LeftButton);
    ASSERT_EQ(screen->excludedRows().size(), 1);
    QStringList texts;
    for (auto* label : screen->excludedRows().front()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Apps from Apple are not modified."))) << texts.join('|').toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return screen->disclosure()->angle() > 89.9; }));
    QTest::mouseClick(screen->disclosure(), Qt::LeftButton);
    EXPECT_TRUE(screen->excludedRows().isEmpty());
}

// The hero that leaves at the end of a scan keeps its scanning state until
// it is out of sight, so "Scan" never flashes while the results come in.
TEST_F(SlimScreenTest, TheHeroKeepsItsScanUntilItIsOutOfSight) {
    addApp("Big Beta Suite");
    show();
    HeroScreen& hero = screen->hero();
    scan();
    EXPECT_TRUE(hero.isScanning());
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !hero.isVisible(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !hero.isScanning(); }));
}

TEST_F(SlimScreenTest, RowsSelectionActionBarAndConfirmation) {
    addApp("Big Beta Suite");
    addApp("Logic"); // plug-in hosts
    addApp("Reaper");
    std::string oddName = "Odd\nName that goes";
    for (int i = 0; i < 25; ++i) oddName += " on and";
    addApp(oddName + " on");
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    plays();
    ASSERT_EQ(screen->rows().size(), 4);
    EXPECT_TRUE(screen->summaryLabel().text().endsWith(QStringLiteral(" of Intel code in 4 apps")))
        << screen->summaryLabel().text().toStdString();
    EXPECT_TRUE(row("Logic")->hostTag());
    EXPECT_EQ(row("Logic")->hostTag()->text(), QStringLiteral("Hosts plug-ins"));
    EXPECT_FALSE(row("Big Beta Suite")->hostTag());

    // The savings bar: full width for the largest, never under 5 points.
    struct Bar {
        double available;
        std::int64_t saving, largest;
        double width;
    };
    for (const Bar& b : {Bar{300, 2'000'000, 2'000'000, 300}, Bar{300, 1'000'000, 2'000'000, 150},
                         Bar{300, 1, 2'000'000, 5}, Bar{300, 0, 0, 5}})
        EXPECT_DOUBLE_EQ(SlimRow::barWidth(b.available, b.saving, b.largest), b.width) << b.saving;
    // An odd, long name stays on one line and ends with an ellipsis.
    SlimRow* odd = nullptr;
    for (SlimRow* r : screen->rows())
        if (r->plan().app.name.starts_with("Odd")) odd = r;
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->nameLabel().shownText().contains(QLatin1Char('\n')));
    EXPECT_TRUE(odd->nameLabel().shownText().endsWith(QStringLiteral("…")))
        << odd->nameLabel().shownText().toStdString();
    EXPECT_EQ(odd->height(), row("Logic")->height());
    EXPECT_LE(odd->width(), screen->list().viewport()->width());

    // Select all leaves the hosts out; the button then reads "Select none" and empties it.
    EXPECT_EQ(screen->selectButton().text(), QStringLiteral("Select all"));
    EXPECT_EQ(screen->listBottomPadding(), 6);
    QTest::mouseClick(&screen->selectButton(), Qt::LeftButton);
    EXPECT_EQ(model().checkedPlans().size(), 2u);
    EXPECT_EQ(screen->selectButton().text(), QStringLiteral("Select none"));
    EXPECT_TRUE(screen->showsActionBar());
    ASSERT_TRUE(test::waitUntil([&] { return screen->listBottomPadding() == 86; }));
    EXPECT_EQ(screen->actionBar().titleLabel().text(), QStringLiteral("2 apps"));
    EXPECT_TRUE(screen->actionBar().figuresLabel().text().startsWith(QStringLiteral("About ")));
    QTest::mouseClick(&screen->selectButton(), Qt::LeftButton);
    EXPECT_TRUE(model().checkedApps().empty());
    EXPECT_FALSE(screen->showsActionBar());
    ASSERT_TRUE(test::waitUntil([&] { return screen->listBottomPadding() == 6; }));
    EXPECT_EQ(plays(), (std::vector<std::string>{"select", "deselect"}));

    // The keyboard: Tab reaches a row, Space checks it, the row shows it has the focus.
    row("Logic")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return row("Logic")->hasFocus(); }));
    QTest::keyClick(row("Logic"), Qt::Key_Space);
    EXPECT_TRUE(model().isChecked(row("Logic")->plan().id()));
    EXPECT_TRUE(row("Logic")->isChecked());
    QTest::mouseClick(row("Reaper"), Qt::LeftButton);
    EXPECT_TRUE(model().isChecked(row("Reaper")->plan().id()));
    EXPECT_EQ(screen->actionBar().titleLabel().text(), QStringLiteral("2 apps"));

    // The card names both hosts in the locale's list, and follows the selection.
    QTest::mouseClick(&screen->actionBar().button(), Qt::LeftButton);
    ASSERT_TRUE(model().isConfirming());
    ConfirmCard* card = screen->confirmCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Remove the Intel code from 2 apps?"));
    QStringList notices = noticeTexts(card);
    ASSERT_EQ(notices.size(), 4) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices[3].startsWith(QStringLiteral("These can load plug-ins: Reaper and Logic. ")))
        << notices[3].toStdString();
    model().toggle(row("Reaper")->plan());
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Remove the Intel code from 1 app?"));
    model().setIsConfirming(false);
    EXPECT_FALSE(screen->confirmCard());
}

TEST_F(SlimScreenTest, ListPanelStaysShadedUnderTheList) {
    // The list lies in a see-through panel: Qt leaves out the panel's shade
    // (and the backdrop beneath) wherever a child claims to paint every
    // pixel itself, so a list that claims it while painting nothing shows
    // a lighter hole wherever only part of the window is repainted.
    addApp("Big Beta Suite");
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    ASSERT_EQ(screen->rows().size(), 1);
    QWidget* panel = screen->list().parentWidget();
    ASSERT_TRUE(panel);
    const QImage picture = panel->grab().toImage();
    const int shade = qRound(0.26 * 255);
    // Below the row, in the list's empty part.
    const QScrollArea& list = screen->list();
    for (const QPoint at : {list.mapTo(panel, QPoint(list.width() / 2, list.height() - 12)),
                            list.mapTo(panel, QPoint(40, list.height() - 40))}) {
        const int alpha = qAlpha(picture.pixel(at * picture.devicePixelRatio()));
        EXPECT_NEAR(alpha, shade, 2) << at.x() << "," << at.y();
    }
}

TEST_F(SlimScreenTest, HistoryRowsRestoreButtonsAndTheErrorLine) {
    addApp("Alpha");
    addApp("Gamma");
    scan();
    model().selectAll();
    model().clean();
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
    model().setPhase(Phase::results);
    show();
    ASSERT_EQ(screen->restoreButtons().size(), 2);
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("All slim already"));
    QStringList texts;
    for (auto* label : screen->findChildren<QLabel*>())
        if (label->isVisible()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Slimmed apps")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("If an app misbehaves, restore it: the original stays in the Trash until you empty it.")));

    // A restore that fails: every button off while it runs, then the yellow line.
    SlimRecord gone = model().history().back();
    gone.backup += "-missing";
    model().restore(gone);
    for (CapsuleButton* button : screen->restoreButtons()) EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID(); }));
    ASSERT_TRUE(screen->restoreErrorLabel());
    EXPECT_TRUE(screen->restoreErrorLabel()->text().startsWith(QStringLiteral("Gamma: ")));
    for (CapsuleButton* button : screen->restoreButtons()) EXPECT_TRUE(button->isEnabled());

    // One restored from its button: one row left, the line gone.
    QTest::mouseClick(screen->restoreButtons().front(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID() && screen->restoreButtons().size() == 1; }));
    EXPECT_FALSE(screen->restoreErrorLabel());

    // The last one restored: no row left, and a line still has its place.
    QTest::mouseClick(screen->restoreButtons().front(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID() && screen->restoreButtons().isEmpty(); }));
    model().restore(gone);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID() && model().restoreError(); }));
    ASSERT_TRUE(screen->restoreErrorLabel());
    EXPECT_TRUE(screen->restoreErrorLabel()->text().startsWith(QStringLiteral("Gamma: ")));
}

// The whole road through the real window.
class SlimDownEndToEndTest : public test::SlimDownFixture {};

TEST_F(SlimDownEndToEndTest, SlimTwoAppsThroughTheWindowAndRestoreOne) {
    const std::string admin = sandbox().applications("Shared");
    protect(admin);
    const std::string mine = addApp("Photo Lab");
    const std::string shared = addApp("Sound Desk", admin);
    const std::string mineExe = mine + "/Contents/MacOS/Photo Lab";
    const std::string sharedExe = shared + "/Contents/MacOS/Sound Desk";
    const std::string mineOriginal = test::readFile(mineExe);
    Updater updater;
    MainWindow window(*app, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* root = window.findChild<RootView*>();
    QTest::mouseClick(&window.findChild<Sidebar*>()->row(Section::slim), Qt::LeftButton);
    ASSERT_EQ(app->section(), Section::slim);
    auto* s = window.findChild<SlimScreen*>();
    ASSERT_TRUE(s);
    ASSERT_TRUE(test::waitUntil([&] { return s->hero().isVisible(); }));

    QTest::mouseClick(s->hero().orbButton(), Qt::LeftButton);
    ASSERT_EQ(model().phase(), Phase::scanning);
    ASSERT_TRUE(test::waitUntil([&] { return s->results().isVisible() && !s->hero().isVisible(); }));
    ASSERT_EQ(s->rows().size(), 2);
    for (SlimRow* row : s->rows()) QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(model().checkedPlans().size(), 2u);
    ASSERT_TRUE(test::waitUntil([&] { return s->actionBar().isVisible(); }));
    QTest::mouseClick(&s->actionBar().button(), Qt::LeftButton);
    ConfirmCard* card = s->confirmCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(root->card(), card);
    EXPECT_EQ(noticeTexts(card).size(), 3);
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_EQ(model().phase(), Phase::cleaning);
    EXPECT_TRUE(root->isCovered());
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
    ASSERT_TRUE(model().celebration());
    EXPECT_TRUE(model().celebration()->failures.isEmpty()) << model().celebration()->failures.join('\n').toStdString();
    EXPECT_EQ(runner->runCount(), 1u); // one prompt, for the app in the shared folder
    for (const std::string& exe : {mineExe, sharedExe}) {
        EXPECT_EQ(MachO::families(exe), std::set<CPUFamily>{CPUFamily::arm}) << exe;
        const std::string bundle = exe.substr(0, exe.find(".app/") + 4);
        SignatureCheck::Options deep;
        deep.deep = true;
        EXPECT_EQ(SignatureCheck::verify(bundle, deep), std::nullopt) << bundle;
    }
    EXPECT_GT(app->lifetimeBytes(), 0);

    // Done, then Restore the one in the user's folder from the history.
    CelebrationOverlay* celebration = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        celebration = window.findChild<CelebrationOverlay*>();
        return celebration && celebration->doneButton()->isVisible();
    }));
    EXPECT_FALSE(celebration->undoButton()->isVisible());
    QTest::mouseClick(celebration->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results && !root->isCovered(); }));
    ASSERT_EQ(s->restoreButtons().size(), 2);
    ASSERT_EQ(model().history().size(), 2u);
    const auto at = std::find_if(model().history().begin(), model().history().end(),
                                 [&](const SlimRecord& r) { return r.appURL == mine; });
    ASSERT_NE(at, model().history().end());
    QTest::mouseClick(s->restoreButtons()[static_cast<int>(at - model().history().begin())], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID() && model().history().size() == 1; }));
    EXPECT_FALSE(model().restoreError());
    EXPECT_EQ(test::readFile(mineExe), mineOriginal);
    EXPECT_EQ(model().history().front().appURL, shared);
    EXPECT_EQ(s->restoreButtons().size(), 1);
}

} // namespace
} // namespace brightnook

// The Uninstaller screen in the real window: the hero before the results,
// the confirm card over the window through the root view, the access banner
// above the results and the action bar's spring.
#include "UninstallerFixture.h"

#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/uninstaller/ActionBar.h"
#include "app/uninstaller/AppRow.h"
#include "app/uninstaller/InspectorView.h"
#include "app/uninstaller/LeftoverList.h"
#include "app/uninstaller/UninstallerScreen.h"
#include "app/update/Updater.h"
#include "app/window/MainWindow.h"
#include "app/window/RootView.h"
#include "support/GlassScrollBars.h"
#include "support/MachOFixtures.h"
#include "support/PlainText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

namespace brightnook {
namespace {

// Seven apps without executables, each leaving one cache.
class ScreenTest : public test::UninstallerFixture {
protected:
    void SetUp() override {
        UninstallerFixture::SetUp();
        for (int i = 1; i <= 7; ++i) {
            const std::string name = "App " + std::to_string(i);
            const std::string id = "com.example.app" + std::to_string(i);
            sandbox.addApp({.name = name, .bundleID = id, .executable = name, .machO = ""});
            sandbox.file(sandbox.userLibrary("Caches/" + id + "/cache.db"), 9000);
        }
        openWindow();
    }
    void TearDown() override { window.reset(); }

    void openWindow() {
        window = std::make_unique<MainWindow>(*app, updater);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        screen = window->findChild<UninstallerScreen*>();
        root = window->findChild<RootView*>();
        ASSERT_TRUE(screen && root);
    }

    void checkApps(int count) {
        for (int i = 0; i < count; ++i) model().toggle(model().reports()[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(test::waitUntil([&] { return screen->actionBar().isVisible(); }));
    }
    // Scans and waits until the results have come in.
    void scanAndShow() {
        scan();
        ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
    }
    // A click as the window system delivers it, so hit testing applies.
    void click(QPoint at) { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at); }
    void openCard() {
        QTest::mouseClick(&screen->actionBar().button(), Qt::LeftButton);
        ASSERT_TRUE(screen->confirmCard());
    }

    Updater updater;
    std::unique_ptr<MainWindow> window;
    UninstallerScreen* screen = nullptr;
    RootView* root = nullptr;
};

TEST_F(ScreenTest, HeroUntilTheResults) {
    EXPECT_TRUE(screen->hero().isVisible());
    EXPECT_FALSE(screen->hero().isScanning());
    EXPECT_FALSE(screen->results().isVisible());
    // Access is granted here, so the hero shows no request.
    EXPECT_FALSE(screen->hero().banner()->isShowing());
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->hero().isVisible() && screen->results().isVisible(); }));
    EXPECT_EQ(screen->rows().size(), 7);
    // Scanning again from the results: the hero comes back in its scanning
    // state at once, its titles already gone.
    QTest::mouseClick(&screen->rescanButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->hero().isScanning());
    EXPECT_EQ(screen->hero().titleOpacity(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
}

// Scanning again shows nothing of the scan before, and the hero that leaves
// at the end of a scan keeps its scanning state until it is out of sight.
// A scan that finds no app at all says where it looked and what it looks for.
TEST_F(ScreenTest, AScanThatFindsNoAppSaysWhereItLooked) {
    std::filesystem::remove_all(sandbox.applications());
    scanAndShow();
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("0 apps \u00B7 Zero KB"));
    const QString text = screen->placeholderLabel().text();
    EXPECT_TRUE(screen->placeholderLabel().isVisible());
    // The folders are written as the user knows them, below the running
    // user's home, not the sandbox's (wherever the sandbox lies).
    EXPECT_TRUE(test::plainText(text).startsWith(
        QStringLiteral("No apps found in ") + test::plainText(Format::path(sandbox.applications())) +
        QStringLiteral(" and ") + test::plainText(Format::path(sandbox.paths().home + "/Applications")) +
        QStringLiteral(". Only app bundles")))
        << text.toStdString();

    // With apps, the panel asks to pick one again.
    sandbox.addApp({.name = "Back", .bundleID = "com.example.back", .executable = "Back", .machO = ""});
    scanAndShow();
    ASSERT_TRUE(test::waitUntil([&] { return !model().reports().empty(); }));
    EXPECT_EQ(screen->placeholderLabel().text(), QStringLiteral("Pick an app to see what it leaves around."));
}

// A folder name wider than the hint's lines breaks after its hyphens, never
// inside a word; the path around it breaks after its slashes.
TEST_F(ScreenTest, TheHintBreaksALongFolderNameAtItsHyphens) {
    const std::string folder = sandbox.root() + "/a-folder-whose-name-is-long-enough-to-show-how-paths-wrap";
    SystemPaths paths = sandbox.paths();
    paths.applicationRoots = {folder + "/Applications", folder + "/More-Applications"};
    window.reset();
    makeModel(paths);
    openWindow();
    scanAndShow();
    auto* hint = dynamic_cast<RunningTextLabel*>(&screen->placeholderLabel());
    ASSERT_TRUE(hint);
    ASSERT_TRUE(hint->isVisible());
    const QString name = QStringLiteral("a-folder-whose-name-is-long-enough-to-show-how-paths-wrap/");
    const int width = hint->contentsRect().width();
    ASSERT_GT(QFontMetricsF(hint->font()).horizontalAdvance(name), width); // so it has to break
    const QStringList lines = hint->shownLines(width);
    ASSERT_EQ(test::plainText(lines.join(QString())), test::plainText(hint->text()));
    int insideTheName = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        // No line ends between two letters of a word.
        const QString end = test::plainText(lines[i]), next = test::plainText(lines[i + 1]);
        EXPECT_FALSE(end.back().isLetterOrNumber() && next.front().isLetterOrNumber())
            << "a word broken at \"" << end.right(12).toStdString() << "\" / \"" << next.left(12).toStdString() << "\"";
        if (end.back() == QLatin1Char('-')) ++insideTheName;
        EXPECT_LE(QFontMetricsF(hint->font()).horizontalAdvance(end.trimmed()), width + 1) << i;
    }
    EXPECT_GT(insideTheName, 0) << test::plainText(lines.join(QLatin1Char('|'))).toStdString();
}

// The inspector's processor tag names what the app's program is built for; a
// program that is not Mach-O (a script), or none, runs natively and reads
// "Apple silicon", as an Apple silicon build does.
TEST_F(ScreenTest, TheProcessorTagNamesWhatTheProgramIsBuiltFor) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(intel, "x86_64");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm, "arm64");
    struct Case {
        std::string name, machO, program; // program: the executable's own bytes when machO is empty
        QString tag;
    };
    const std::vector<Case> cases = {
        {"Both", "universal", "", QStringLiteral("Universal")},
        {"Old", "x86_64", "", QStringLiteral("Intel only")},
        {"New", "arm64", "", QStringLiteral("Apple silicon")},
        {"Script", "", "#!/bin/sh\nexec /bin/true\n", QStringLiteral("Apple silicon")},
        {"Empty program", "", " ", QStringLiteral("Apple silicon")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string bundle = sandbox.addApp({.name = c.name,
                                                   .bundleID = "com.example.tag" + std::to_string(i),
                                                   .executable = c.name,
                                                   .machO = c.machO});
        if (c.machO.empty()) {
            const std::string program = bundle + "/Contents/MacOS/" + c.name;
            test::writeFile(program, c.program);
            ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        }
    }
    scanAndShow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().focus(reportNamed(c.name));
        ASSERT_TRUE(
            test::waitUntil([&] { return screen->inspector() && screen->inspector()->report().app.name == c.name; }));
        const Tag& tag = screen->inspector()->processor();
        EXPECT_TRUE(tag.isVisibleTo(screen->inspector()));
        EXPECT_EQ(tag.text(), c.tag);
    }
    // So does an app without any program.
    model().focus(reportNamed("App 1"));
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->inspector() && screen->inspector()->report().app.name == "App 1"; }));
    EXPECT_EQ(screen->inspector()->processor().text(), QStringLiteral("Apple silicon"));
}

TEST_F(ScreenTest, TheHeroNeverFlashesAnotherState) {
    scanAndShow();
    QTest::mouseClick(&screen->rescanButton(), Qt::LeftButton);
    HeroScreen& hero = screen->hero();
    EXPECT_EQ(hero.orb()->shownProgress(animationNow()), std::optional<double>(0.0));
    EXPECT_TRUE(hero.scanningCenter()->icon().isNull());
    EXPECT_FALSE(hero.scanningCenter()->isMoving());

    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
    EXPECT_TRUE(hero.isScanning());
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !hero.isVisible(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !hero.isScanning(); }));
}

// A scan that ends before the hero has come back (its coming waits for a
// turn of the event loop) leaves a hero out of sight that no frame reaches:
// it leaves its scanning state all the same.
TEST_F(ScreenTest, AScanThatEndsBeforeTheHeroIsBackLeavesNoScanningHero) {
    scanAndShow();
    HeroScreen& hero = screen->hero();
    model().setPhase(Phase::scanning);
    EXPECT_TRUE(hero.isScanning());
    model().setPhase(Phase::results);
    EXPECT_FALSE(hero.isScanning());
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !hero.isVisible(); }));
    EXPECT_FALSE(hero.isScanning());
}

// Rows take the keyboard: the arrows move between them, Space checks, and
// Return hands the keyboard to the inspector, whose lines work the same way.
TEST_F(ScreenTest, RowsAndLeftoversWorkFromTheKeyboard) {
    scanAndShow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    AppRow* first = screen->rows().front();
    EXPECT_TRUE(first->focusPolicy() & Qt::TabFocus);
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->hasFocus());
    QTest::keyClick(first, Qt::Key_Up); // already the first: stays
    EXPECT_TRUE(first->hasFocus());
    QTest::keyClick(first, Qt::Key_Down);
    AppRow* second = screen->rows()[1];
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(showsFocusRing(*second));
    const std::string id = second->report().id();
    // The inspector follows the row the keyboard is on, down to the last and back.
    EXPECT_EQ(model().focusedID(), id);
    ASSERT_TRUE(screen->inspector());
    EXPECT_EQ(screen->inspector()->report().id(), id);
    for (int i = 2; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        auto* row = qobject_cast<AppRow*>(QApplication::focusWidget());
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(row, screen->rows()[i]);
        EXPECT_EQ(model().focusedID(), row->report().id()) << i;
        ASSERT_TRUE(screen->inspector()) << i;
        EXPECT_EQ(screen->inspector()->report().id(), row->report().id()) << i;
    }
    for (int i = 5; i >= 1; --i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_EQ(screen->inspector()->report().id(), id);
    QTest::keyClick(second, Qt::Key_Space);
    EXPECT_TRUE(model().isChecked(id));
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_EQ(model().focusedID(), id);
    ASSERT_TRUE(screen->inspector());
    LeftoverList& list = screen->inspector()->leftovers();
    ASSERT_TRUE(list.hasFocus());
    // The one cache's group: Space unchooses it, Return opens it, Down and
    // Space choose its item again.
    const AppReport report = *model().report(id);
    const Leftover cache = report.leftovers.front();
    ASSERT_TRUE(model().isChosen(cache, report));
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_FALSE(model().isChosen(cache, report));
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_TRUE(list.isOpen(cache.category));
    QTest::keyClick(&list, Qt::Key_Down);
    ASSERT_EQ(list.currentIndex().row(), 1);
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(model().isChosen(cache, report));
}

// Home, End, Page Up and Page Down move the current row as the arrows do,
// over a list longer than the view: the row they reach takes the keyboard,
// shows whole, and the inspector follows. A page is the rows in view.
TEST_F(ScreenTest, ThePageKeysMoveTheCurrentRowAndTheInspectorFollows) {
    for (int i = 8; i <= 30; ++i) {
        const std::string name = "App " + std::to_string(i);
        sandbox.addApp(
            {.name = name, .bundleID = "com.example.app" + std::to_string(i), .executable = name, .machO = ""});
    }
    scanAndShow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::vector<AppReport> visible = model().visibleReports();
    ASSERT_EQ(visible.size(), 30u);
    QScrollArea& list = screen->list();
    const int step = screen->rowHeight() + 2;
    const int page = list.viewport()->height() / step;
    ASSERT_GE(page, 2);
    ASSERT_LT(page, 15); // the list is longer than two pages

    const auto rowOf = [&](int index) -> AppRow* {
        for (AppRow* row : screen->rows())
            if (row->report().id() == visible[static_cast<std::size_t>(index)].id()) return row;
        return nullptr;
    };
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {5, Qt::Key_Home, 0},
        {5, Qt::Key_End, 29},
        {0, Qt::Key_End, 29},
        {29, Qt::Key_Home, 0},
        {0, Qt::Key_Home, 0},
        {29, Qt::Key_End, 29},
        {3, Qt::Key_PageDown, 3 + page},
        {20, Qt::Key_PageUp, 20 - page},
        {28, Qt::Key_PageDown, 29},
        {1, Qt::Key_PageUp, 0},
        {0, Qt::Key_PageUp, 0},
        {29, Qt::Key_PageDown, 29},
        {4, Qt::Key_Down, 5},
        {4, Qt::Key_Up, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key));
        // The starting row scrolled into view and given the keyboard.
        list.verticalScrollBar()->setValue(6 + c.from * step - list.viewport()->height() / 2);
        AppRow* from = rowOf(c.from);
        ASSERT_TRUE(from);
        from->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(from->hasFocus());
        QTest::keyClick(from, c.key);
        auto* row = qobject_cast<AppRow*>(QApplication::focusWidget());
        ASSERT_TRUE(row);
        const std::string id = visible[static_cast<std::size_t>(c.to)].id();
        EXPECT_EQ(row->report().id(), id);
        EXPECT_TRUE(showsFocusRing(*row));
        EXPECT_EQ(model().focusedID(), id);
        ASSERT_TRUE(screen->inspector());
        EXPECT_EQ(screen->inspector()->report().id(), id);
        // Whole in view.
        const QRect shown(row->mapTo(list.viewport(), QPoint(0, 0)), row->size());
        EXPECT_TRUE(list.viewport()->rect().contains(shown)) << shown.top() << " " << shown.bottom();
    }
    // Nothing checks on the way.
    EXPECT_TRUE(model().checkedApps().empty());
}

TEST_F(ScreenTest, ConfirmCardCancelsWithEscapeBackdropAndCancel) {
    scanAndShow();
    checkApps(1);
    const auto cancels = std::vector<std::function<void(ConfirmCard&)>>{
        [](ConfirmCard& card) { QTest::keyClick(&card, Qt::Key_Escape); },
        [this](ConfirmCard&) { click(QPoint(window->width() - 10, window->height() - 10)); }, // the backdrop
        [](ConfirmCard& card) { QTest::mouseClick(card.cancelButton(), Qt::LeftButton); },
    };
    for (std::size_t i = 0; i < cancels.size(); ++i) {
        openCard();
        ConfirmCard* card = screen->confirmCard();
        // Through the root view, above everything, with the keyboard.
        EXPECT_EQ(root->card(), card) << i;
        EXPECT_EQ(card->parentWidget(), &root->overlayLayer()) << i;
        EXPECT_TRUE(card->hasFocus()) << i;
        // A second press changes nothing.
        QTest::mouseClick(&screen->actionBar().button(), Qt::LeftButton);
        EXPECT_EQ(screen->confirmCard(), card);
        cancels[i](*card);
        EXPECT_FALSE(model().isConfirming()) << i;
        EXPECT_FALSE(screen->confirmCard()) << i;
        EXPECT_FALSE(root->card()) << i;
        EXPECT_EQ(model().phase(), Phase::results) << i;
    }
    // A click on the card itself does not cancel.
    openCard();
    ConfirmCard* card = screen->confirmCard();
    click(card->card()->mapTo(window.get(), card->card()->rect().center()));
    EXPECT_TRUE(model().isConfirming());
}

TEST_F(ScreenTest, ConfirmListScrollsFromSixApps) {
    scanAndShow();
    checkApps(5);
    openCard();
    auto* list = screen->confirmCard()->findChild<QScrollArea*>(QStringLiteral("confirmationList"));
    ASSERT_TRUE(list);
    const int natural = list->widget()->sizeHint().height();
    EXPECT_LT(natural, UninstallerScreen::confirmListLimit);
    EXPECT_EQ(list->height(), natural);
    EXPECT_EQ(screen->confirmCard()->titleLabel()->text(), QStringLiteral("Uninstall 5 apps?"));
    // Checking one more while the card is up: the card follows.
    model().toggle(model().reports()[5]);
    list = screen->confirmCard()->body()->findChild<QScrollArea*>(QStringLiteral("confirmationList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->height(), UninstallerScreen::confirmListLimit);
    EXPECT_GT(list->widget()->sizeHint().height(), UninstallerScreen::confirmListLimit);
    EXPECT_EQ(screen->confirmCard()->titleLabel()->text(), QStringLiteral("Uninstall 6 apps?"));
}

TEST_F(ScreenTest, BannerTellsOfHeldUpFoldersUntilClosed) {
    scanAndShow();
    AccessBanner& banner = screen->banner();
    EXPECT_FALSE(banner.isShowing());
    model().setHeldUpFolders(3);
    EXPECT_TRUE(banner.isShowing());
    EXPECT_TRUE(banner.titleLabel()->text().contains(QStringLiteral("3 folders")));
    QTest::mouseClick(banner.closeButton(), Qt::LeftButton);
    EXPECT_EQ(model().heldUpFolders(), 0);
    EXPECT_FALSE(banner.isShowing());
    EXPECT_TRUE(app->accessPromptDismissed());
}

TEST_F(ScreenTest, ActionBarRisesToItsPlaceAndLeaves) {
    scanAndShow();
    ActionBar& bar = screen->actionBar();
    EXPECT_FALSE(bar.isVisible());
    model().toggle(model().reports()[0]);
    const int rest = screen->results().height() - bar.height();
    // It comes from below its place and settles there, 26 above the edge.
    EXPECT_GT(bar.y(), rest);
    ASSERT_TRUE(test::waitUntil([&] { return bar.isVisible() && bar.y() == rest; }));
    ASSERT_TRUE(test::waitUntil([&] { return screen->listBottomPadding() == 86; }));
    model().toggle(model().reports()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return screen->listBottomPadding() == 6; }));
    EXPECT_FALSE(bar.isVisible());
}

TEST_F(ScreenTest, ListBuildsTheRowsInView) {
    for (int i = 8; i <= 60; ++i) {
        const std::string name = "App " + std::to_string(i);
        sandbox.addApp(
            {.name = name, .bundleID = "com.example.app" + std::to_string(i), .executable = name, .machO = ""});
    }
    scanAndShow();
    ASSERT_EQ(model().reports().size(), 60u);
    QScrollArea& list = screen->list();
    const int step = screen->rowHeight() + 2;
    // Room for every row, rows only for those in view and a few more.
    EXPECT_EQ(list.widget()->height(), 6 + 60 * step - 2 + 6);
    const int inView = list.viewport()->height() / step + 1;
    EXPECT_LE(screen->rows().size(), inView + 4);
    EXPECT_EQ(screen->rows().front()->report().id(), model().visibleReports().front().id());
    // Scrolled to the end, the last rows are built where they belong.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    AppRow* last = screen->rows().back();
    EXPECT_EQ(last->report().id(), model().visibleReports().back().id());
    EXPECT_EQ(last->geometry().bottom() + 1 + 6, list.widget()->height());
    EXPECT_LE(screen->rows().size(), inView + 4);
    // A row built late shows the model's marks.
    model().toggle(model().visibleReports().front());
    list.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(screen->rows().front()->checkButton().isOn());
}

// An app that leaves nothing around says so in a line that keeps the
// panel's margins, as the lines above it do.
TEST_F(ScreenTest, TheTidyLineKeepsThePanelsMargins) {
    sandbox.addApp({.name = "Neat", .bundleID = "com.example.neat", .executable = "Neat", .machO = ""});
    scanAndShow();
    const auto neat = std::find_if(model().reports().begin(), model().reports().end(),
                                   [](const AppReport& report) { return report.app.name == "Neat"; });
    ASSERT_NE(neat, model().reports().end());
    ASSERT_TRUE(neat->leftovers.empty());
    model().focus(*neat);
    ASSERT_TRUE(test::waitUntil([&] { return screen->inspector() && screen->inspector()->isVisible(); }));
    InspectorView* inspector = screen->inspector();
    QLabel* tidy = nullptr;
    for (QLabel* label : inspector->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Nothing left around. This app is tidy.")) tidy = label;
    ASSERT_TRUE(tidy);
    ASSERT_TRUE(test::waitUntil([&] { return tidy->isVisible(); }));
    // Where its text starts, in the inspector: in from the panel's edge as
    // far as the summary's lines, short of where the app's name starts.
    const QRect text = tidy->contentsRect().translated(tidy->mapTo(inspector, QPoint(0, 0)));
    const int nameLeft = inspector->nameLabel().mapTo(inspector, QPoint(0, 0)).x();
    EXPECT_GE(text.left(), 16) << "text at " << text.left() << ", name at " << nameLeft;
    EXPECT_LT(text.left(), nameLeft);
    // The sparkles stand before the text.
    const QLabel* sparkles = nullptr;
    for (const QLabel* label : tidy->parentWidget()->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) sparkles = label;
    ASSERT_TRUE(sparkles);
    EXPECT_LE(sparkles->geometry().right(), tidy->geometry().left());
}

// The list and the confirm card's list lie on glass: their scroll bars are
// the light capsule, not the grey bar with arrows.
// A folder's path wider than the hint's panel wraps after its slashes,
// centred in the panel, with the sentence around it: nothing is cut at
// either end. (The scan's own folders lie in the test's sandbox; a deeper
// one is shown in their place.)
TEST_F(ScreenTest, ALongPathWrapsInsideTheHintPanel) {
    std::filesystem::remove_all(sandbox.applications());
    scanAndShow();
    QLabel& hint = screen->placeholderLabel();
    ASSERT_TRUE(hint.isVisible());
    std::string deep = "/srv";
    for (int i = 1; i <= 3; ++i) deep += "/A folder of programs with a rather long name, number " + std::to_string(i);
    hint.setText(Format::noAppsFound({deep + "/Applications"}, "/home/ann"));
    QApplication::processEvents();
    EXPECT_LE(hint.minimumSizeHint().width(), hint.width());
    const QRect room = hint.parentWidget()->contentsRect();
    EXPECT_TRUE(room.contains(hint.geometry()));
    auto* running = qobject_cast<RunningTextLabel*>(&hint);
    ASSERT_TRUE(running);
    const QStringList lines = running->shownLines(hint.contentsRect().width());
    EXPECT_GE(lines.size(), 4);
    for (const QString& line : lines)
        EXPECT_LE(QFontMetricsF(hint.font()).horizontalAdvance(line.trimmed()), hint.contentsRect().width())
            << line.toStdString();
    EXPECT_GE(hint.height(), hint.heightForWidth(hint.width()));
}

TEST_F(ScreenTest, ListsScrollWithTheGlassScrollBar) {
    for (int i = 8; i <= 40; ++i) {
        const std::string name = "App " + std::to_string(i);
        sandbox.addApp(
            {.name = name, .bundleID = "com.example.app" + std::to_string(i), .executable = name, .machO = ""});
    }
    scanAndShow();
    QScrollBar* bar = screen->list().verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));
    test::expectGlassScrollBar(*bar);

    checkApps(12);
    openCard();
    auto* list = screen->confirmCard()->findChild<QScrollArea*>(QStringLiteral("confirmationList"));
    ASSERT_TRUE(list);
    bar = list->verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));
    test::expectGlassScrollBar(*bar);
}

} // namespace
} // namespace brightnook

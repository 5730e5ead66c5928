// The window as a user meets it, offscreen: the sidebar's rows, the disk
// card, the sound switch and the menu.
#include "app/toolkit/model/Format.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/Alerts.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/DiskCard.h"
#include "app/toolkit/widgets/ProgressCapsule.h"
#include "app/toolkit/widgets/SidebarRow.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/MainWindow.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"
#include "app/window/UpdateCard.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace brightnook {
namespace {

using Played = SoundPlayer::Played;
using Effect = SoundPlayer::Effect;

// The player is a function-local static, so it is built on the first call and every test in the
// process shares it; its record of plays keeps growing from test to test, which is why the fixture
// remembers where each test starts.
SoundPlayer& bundledSounds() {
    // The shared player registers the bundled sounds; this suite plays them
    // through a player of its own so it sees only its own plays.
    SoundPlayer::shared();
    static SoundPlayer player(QStringLiteral(":/sounds"));
    return player;
}

// Each test gets a fresh model and window over a sandbox in its own temporary folder, with full
// disk access granted and the volume's space read from the `volume` member, so a test can change
// that figure before asking the model to look again.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings such as soundEnabled persist between runs, so they are cleared here and again
        // in TearDown to keep one test's switch from reaching the next.
        QSettings().clear();
        sounds.setIsEnabled(true);
        // Waiting here lets plays still queued from an earlier test be recorded before the
        // starting count is taken, so they are not counted as this test's.
        sounds.waitUntilIdle();
        if (sounds.loadedVoices(Effect::select) == 0) GTEST_SKIP() << "no audio output, not even the null device";
        // played() slices the shared record from this count onward: with 12 plays recorded here
        // and 17 later, it returns the last 5.
        playedBefore = sounds.played().size();

        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(temp.path());
        environment.fullDiskAccess = [] { return true; };
        // The lambda reads `volume` when the model calls it, not when it is made, so assigning a
        // new value inside a test changes what the model reads next.
        environment.volumeSpace = [this](const std::string&) { return volume; };
        environment.sounds = &sounds;
        model = std::make_unique<AppModel>(environment);
        // Update messages go into `alerts` instead of a dialog, so a test can read what the
        // updater would have told the user.
        updater.setPresenterForTesting([this](const QString& message) { alerts.push_back(message); });
        window = std::make_unique<MainWindow>(*model, updater);
        window->show();
        // Mouse and key events reach the widgets only once the window is exposed, so a test that
        // fails this wait stops here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The window is destroyed before the model it was built over.
        window.reset();
        model.reset();
        QSettings().clear();
    }

    // The plays since the test began.
    std::vector<Played> played() {
        // Plays are recorded asynchronously; waiting until the player is idle makes the slice
        // below complete.
        sounds.waitUntilIdle();
        auto all = sounds.played();
        return {all.begin() + std::ptrdiff_t(playedBefore), all.end()};
    }
    Sidebar& sidebar() { return window->rootView().sidebar(); }

    test::TempDir temp;
    SoundPlayer& sounds = bundledSounds();
    std::size_t playedBefore = 0;
    // 250 GB free of 1 TB, which the disk card shows as a bar three quarters full.
    std::optional<DiskUsage::VolumeSpace> volume = DiskUsage::VolumeSpace{250'000'000'000, 1'000'000'000'000};
    std::unique_ptr<AppModel> model;
    Updater updater;
    std::vector<QString> alerts;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTest, RowsSwitchSectionsAndClick) {
    // Uninstall appears twice, so the second click lands on a row that is already selected and
    // must still play its sound.
    const std::vector<Section> order{Section::slim, Section::duplicates, Section::map, Section::uninstall,
                                     Section::uninstall};
    for (Section section : order) {
        QTest::mouseClick(&sidebar().row(section), Qt::LeftButton);
        EXPECT_EQ(model->section(), section);
        // Exactly one row, the one just clicked, is marked selected.
        for (Section other : allSections) EXPECT_EQ(sidebar().row(other).isSelected(), other == section);
    }
    const auto plays = played();
    // One select per click at volume 0.7, also for the row already selected.
    ASSERT_EQ(plays.size(), order.size());
    for (const Played& p : plays) {
        EXPECT_EQ(p.effect, Effect::select);
        EXPECT_FLOAT_EQ(p.rate, 1.0f);
        EXPECT_FLOAT_EQ(p.volume, 0.7f);
    }
}

TEST_F(WindowTest, DiskCardShowsFreeSpaceAndLifetimeTotal) {
    DiskCard& card = sidebar().diskCard();
    // The free space is formatted by the same Format::bytes the app uses, so the test follows any
    // change to the formatting.
    EXPECT_EQ(card.freeText(), Format::bytes(250'000'000'000));
    EXPECT_EQ(card.shownFreeText(), card.freeText());
    EXPECT_DOUBLE_EQ(card.bar().value(), 0.75);
    EXPECT_FALSE(card.showsLifetime()); // three lines until the first freed byte

    // addFreed makes the card show the new free space at once, as the next check shows, so the
    // volume must already report 260 GB when it is called.
    volume = DiskUsage::VolumeSpace{260'000'000'000, 1'000'000'000'000};
    model->addFreed(10'000'000'000);
    EXPECT_EQ(card.freeText(), Format::bytes(260'000'000'000));
    // The figure counts over to the new one and lands on it exactly.
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.shownFreeText() == card.freeText(); }, 30000));
    EXPECT_TRUE(card.showsLifetime());
    EXPECT_EQ(card.lifetimeText(), Format::bytes(10'000'000'000) + QStringLiteral(" cleaned so far"));

    // A negative amount is accepted; bringing the lifetime total back to 0 hides the lifetime line
    // again.
    model->addFreed(-10'000'000'000); // an undo takes it back to 0
    EXPECT_FALSE(card.showsLifetime());
    // The bar keeps the section's palette.
    model->setSection(Section::slim);
    EXPECT_EQ(card.bar().theme(), Theme::ocean());
}

TEST_F(WindowTest, DiskCardBeforeTheVolumeWasRead) {
    // The first argument is the free space and the second the total: used(400, 1000) is 1 −
    // 400/1000 = 0.6, a zero total gives 0 with no division, and free equal to total also gives 0.
    EXPECT_DOUBLE_EQ(DiskCard::used(0, 0), 0);
    EXPECT_DOUBLE_EQ(DiskCard::used(5, 0), 0);
    EXPECT_DOUBLE_EQ(DiskCard::used(400, 1000), 0.6);
    EXPECT_DOUBLE_EQ(DiskCard::used(1000, 1000), 0);
}

TEST_F(WindowTest, SoundButtonAndMenuToggleShareOneSwitch) {
    SoundButton& button = sidebar().soundButton();
    QAction& menu = window->soundsAction();
    EXPECT_TRUE(button.isOn());
    EXPECT_EQ(button.text(), QStringLiteral("Sounds on"));
    EXPECT_TRUE(menu.isChecked());

    // One click turns sounds off in the model, stores false under soundEnabled, and unchecks the
    // menu item, all through the one switch.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(model->soundEnabled());
    EXPECT_EQ(QSettings().value(QStringLiteral("soundEnabled")), QVariant(false));
    EXPECT_EQ(button.text(), QStringLiteral("Sounds off"));
    EXPECT_EQ(button.symbol(), QStringLiteral("speaker.slash.fill"));
    EXPECT_FALSE(menu.isChecked());
    EXPECT_TRUE(played().empty()); // switching off is silent

    // Turning sounds on from the menu plays nothing: the single play expected below comes from a
    // button click.
    menu.trigger(); // the menu turns them back on
    EXPECT_TRUE(model->soundEnabled());
    EXPECT_EQ(QSettings().value(QStringLiteral("soundEnabled")), QVariant(true));
    EXPECT_EQ(button.text(), QStringLiteral("Sounds on"));

    // Of these two clicks, the first switches off silently and the second switches on; that one
    // plays select at volume 1.0, not the 0.7 of the sidebar rows.
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    const auto plays = played();
    ASSERT_EQ(plays.size(), 1u); // only the click that switched them on
    EXPECT_EQ(plays[0].effect, Effect::select);
    EXPECT_FLOAT_EQ(plays[0].volume, 1.0f);
}

TEST_F(WindowTest, MenuCommands) {
    QMenuBar& bar = window->menus();
    // The first title on the bar is the application menu, where About must be followed directly by
    // Check for Updates.
    QList<QAction*> appItems = bar.actions().front()->menu()->actions();
    const int about = int(appItems.indexOf(&window->aboutAction()));
    ASSERT_GE(about, 0);
    ASSERT_LT(about + 1, appItems.size());
    EXPECT_EQ(appItems[about + 1], &window->checkForUpdatesAction());
    // The '&' marks the mnemonic letter, and the text ends in a single ellipsis character, not
    // three dots.
    EXPECT_EQ(window->checkForUpdatesAction().text(), QString::fromUtf8("Check for &Updates\u2026"));

    // No command anywhere opens another window.
    for (QAction* top : bar.actions())
        for (QAction* item : top->menu()->actions()) EXPECT_FALSE(item->text().startsWith(QStringLiteral("New")));
    EXPECT_TRUE(window->soundsAction().isCheckable());

    // This copy cannot update itself: the reason is told, nothing is checked.
    ASSERT_TRUE(updater.cannotUpdate().has_value());
    window->checkForUpdatesAction().trigger();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], *updater.cannotUpdate());
    EXPECT_FALSE(updater.reportsResult());
    EXPECT_EQ(updater.phase().kind, Updater::Phase::Kind::idle);
}

TEST_F(WindowTest, ReturnAndEnterChooseTheFocusedRow) {
    // Return and the keypad's Enter are both tried, each on a different row, so neither key is
    // tested only on the section already chosen.
    for (auto [section, key] : {std::pair{Section::slim, Qt::Key_Return}, std::pair{Section::map, Qt::Key_Enter}}) {
        SidebarRow& row = sidebar().row(section);
        row.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&row, key);
        EXPECT_EQ(model->section(), section);
    }
    // Each key press chooses the focused row and plays one sound, just as a click does.
    EXPECT_EQ(played().size(), 2u);
}

// Every title and item has a mnemonic of its own; Alt with a title's letter
// opens its menu, and Esc closes it without leaving the title highlighted.
TEST_F(WindowTest, MenusHaveMnemonicsAndLetGoOnEscape) {
    QMenuBar& bar = window->menus();
    QSet<QChar> titles;
    for (QAction* top : bar.actions()) {
        const QString text = top->text();
        ASSERT_EQ(text.count(QLatin1Char('&')), 1) << text.toStdString();
        // The letter after '&', lowercased, must be unique among the titles; letters of items are
        // only compared within their own menu, so the same letter may appear in two different
        // menus.
        EXPECT_FALSE(titles.contains(text[text.indexOf(QLatin1Char('&')) + 1].toLower())) << text.toStdString();
        titles.insert(text[text.indexOf(QLatin1Char('&')) + 1].toLower());
        QSet<QChar> items;
        for (QAction* item : top->menu()->actions()) {
            // Separators have no text, so they take no mnemonic.
            if (item->isSeparator()) continue;
            const QString words = item->text();
            ASSERT_EQ(words.count(QLatin1Char('&')), 1) << words.toStdString();
            const QChar letter = words[words.indexOf(QLatin1Char('&')) + 1].toLower();
            EXPECT_FALSE(items.contains(letter)) << words.toStdString();
            items.insert(letter);
        }
    }

    window->activateWindow();
    // Without an active window Alt shortcuts reach nothing, so on a platform that cannot activate
    // one the keyboard half of this test is skipped.
    if (!QTest::qWaitForWindowActive(window.get())) GTEST_SKIP() << "the platform gives no active window";
    // The second title on the bar is taken to be the File menu that Alt+F opens.
    QMenu* file = bar.actions()[1]->menu();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 30000));
    EXPECT_EQ(bar.activeAction(), file->menuAction());
    QTest::keyClick(file, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !file->isVisible(); }, 30000));
    // After Escape, no title stays highlighted and the bar does not keep the keyboard focus.
    EXPECT_EQ(bar.activeAction(), nullptr);
    EXPECT_FALSE(bar.hasFocus());
}

TEST_F(WindowTest, MenuTextAndSidebarIconsShareOneColumn) {
    EXPECT_EQ(window->menuTextLeft(), Sidebar::iconColumn);
    SoundButton& sound = sidebar().soundButton();
    // The sound button draws its icon focusInset pixels in from its own left edge; mapped into the
    // window, that point must fall on the same column as the menu text.
    EXPECT_EQ(sound.mapTo(window.get(), QPoint(SoundButton::focusInset, 0)).x(), Sidebar::iconColumn);
}

// The alerts and About are sheets of the window, wide enough for their
// words, with plain buttons.
TEST_F(WindowTest, AlertsBelongToTheWindowAndFitTheirText) {
    // Checks each box: a window-modal child of the window, with a width within the alert limits
    // (80 pixels of slack for the frame), wider than its title by more than 100, a heading wide
    // enough for its text that does not just repeat the title, and buttons without icons.
    auto checkBox = [&](QMessageBox& box) {
        EXPECT_EQ(box.parentWidget(), window.get());
        EXPECT_EQ(box.windowModality(), Qt::WindowModal);
        EXPECT_GE(box.width(), Alerts::minimumWidth);
        EXPECT_LE(box.width(), Alerts::maximumWidth + 80);
        EXPECT_GT(box.width(), box.fontMetrics().horizontalAdvance(box.windowTitle()) + 100);
        // qt_msgbox_label is the object name QMessageBox gives its main text label.
        auto* heading = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(heading, nullptr);
        EXPECT_GE(heading->width(), heading->fontMetrics().horizontalAdvance(heading->text()));
        EXPECT_NE(heading->text(), box.windowTitle());
        ASSERT_FALSE(box.buttons().isEmpty());
        for (QAbstractButton* button : box.buttons()) EXPECT_TRUE(button->icon().isNull());
    };

    const auto alert = Updater::makeAlert(QStringLiteral("Brightnook 1.0 is up to date."), window.get());
    alert->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.get()));
    checkBox(*alert);
    alert->close();

    // `seen` is checked right after trigger returns, so the box must have been found while About's
    // box ran its own event loop; polling every 10 ms, the timer finds it as the active modal
    // widget, checks it and accepts it.
    bool seen = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // The timer stops before the checks so that a later tick cannot inspect the same box again
        // while it closes.
        look.stop();
        seen = true;
        checkBox(*box);
        box->accept();
    });
    look.start();
    window->aboutAction().trigger();
    EXPECT_TRUE(seen);
}

TEST_F(WindowTest, SizeAndTitle) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brightnook"));
    EXPECT_EQ(window->size(), QSize(1160, 760));
    // The window refuses a size below its minimum: asking for 600 × 400 still leaves it at least
    // 1000 × 680.
    window->resize(600, 400);
    EXPECT_GE(window->width(), 1000);
    EXPECT_GE(window->height(), 680);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST_F(WindowTest, UpdateCardOnlyWhenReady) {
    // The sidebar shows no update card while the updater is idle.
    EXPECT_FALSE(sidebar().showsUpdateCard()); // idle

    UpdateCard card(*model, updater);
    UpdateManifest manifest;
    manifest.version = "2.0";
    card.setManifest(manifest);
    EXPECT_EQ(card.message(), QStringLiteral("Brightnook 2.0 is ready and will install when you quit."));
    // Without notes there is no tooltip at all.
    EXPECT_EQ(card.notesTip(), QString());
    manifest.notes = "Faster scans";
    card.setManifest(manifest);
    // The notes are wrapped in a paragraph with pre-wrap white space, so their line breaks and
    // spacing are kept.
    EXPECT_EQ(card.notesTip(), QStringLiteral("<p style='white-space:pre-wrap'>Faster scans</p>"));

    // What the server sends is shown as it is written, never as markup, and a
    // version is never longer than a line.
    manifest.notes = "<b>bold</b> & <img src='x'>";
    // A version of 500 nines must still leave the whole message under 140 characters.
    manifest.version = std::string(500, '9');
    card.setManifest(manifest);
    EXPECT_TRUE(card.notesTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img")));
    EXPECT_FALSE(card.notesTip().contains(QStringLiteral("<b>")));
    EXPECT_LT(card.message().size(), 140);

    EXPECT_TRUE(card.restartButton().isEnabled());
    // The restart button is disabled while the uninstaller is cleaning and enabled again once
    // cleaning finishes.
    model->uninstaller()->beginCleaning(CleaningShow{});
    EXPECT_FALSE(card.restartButton().isEnabled());
    model->uninstaller()->finishCleaning(Celebration{});
    EXPECT_TRUE(card.restartButton().isEnabled());
}

// Texts from the server as long as they may be still fit the card.
TEST_F(WindowTest, UpdateCardFitsLongServerTexts) {
    UpdateCard card(*model, updater);
    UpdateManifest manifest;
    manifest.version = "2.0";

    // Long notes are cut short, by length and by lines.
    std::string manyLines;
    // 200 lines of 21 characters each come to 4200 characters; together with the 5000 n's, this
    // tests both limits: under 700 characters and at most 11 line breaks, ending in an ellipsis.
    for (int i = 0; i < 200; ++i) manyLines += "A line of the notes.\n";
    for (const std::string& notes : {std::string(5000, 'n'), manyLines}) {
        manifest.notes = notes;
        card.setManifest(manifest);
        EXPECT_LT(card.notesTip().size(), 700);
        EXPECT_LE(card.notesTip().count(QLatin1Char('\n')), 11);
        EXPECT_TRUE(card.notesTip().endsWith(QStringLiteral("\u2026</p>"))) << card.notesTip().toStdString();
    }

    // In a column as wide as the sidebar's the whole message shows, whatever
    // the version: no line runs past the card's edge and no line is cut off.
    // The card is filled while hidden and then shown, as the sidebar does.
    std::string spaced = "2.0";
    // "2.0" followed by twenty " Ultra" is 123 characters that can wrap at the spaces, unlike the
    // other versions: a long unbroken one, one of wide letters, and one carrying markup.
    for (int i = 0; i < 20; ++i) spaced += " Ultra";
    for (const std::string& version : {std::string("2.0.0-beta.1+build.20261214.0a1b2c3d"), std::string(64, 'W'),
                                       "<b>2.0</b>" + std::string(300, 'x'), spaced}) {
        SCOPED_TRACE(version);
        QWidget column;
        column.setFixedWidth(Sidebar::fixedWidth);
        auto* layout = new QVBoxLayout(&column);
        // The column copies the sidebar's layout: 12 pixels on each side, 14 below, and a stretch
        // above that pushes the card to the bottom.
        layout->setContentsMargins(12, 0, 12, 14);
        layout->addStretch(1);
        auto* shown = new UpdateCard(*model, updater, &column);
        layout->addWidget(shown);
        shown->hide();
        column.resize(Sidebar::fixedWidth, 700);
        column.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
        manifest.version = version;
        shown->setManifest(manifest);
        shown->show();
        // A zero wait and a pass of the event loop let the layout settle after show, so the sizes
        // measured below are final.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        const QList<QLabel*> labels = shown->findChildren<QLabel*>();
        // The message label is found by its text, being the only label that begins with
        // "Brightnook ".
        const auto found = std::find_if(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->text().startsWith(QStringLiteral("Brightnook "));
        });
        ASSERT_NE(found, labels.end());
        const QLabel* label = *found;
        // The rectangle is wrapped at the label's width but given a 100000-pixel height so that
        // its height is never cut off; a word too long to break would make it wider than the
        // label.
        const QRect needed =
            label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
        EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
        EXPECT_GE(label->height(), needed.height()) << label->text().toStdString();
        EXPECT_TRUE(label->text().endsWith(QStringLiteral(" is ready and will install when you quit.")));
        // As much of the version as fits the text's width.
        EXPECT_TRUE(label->text().contains(label->fontMetrics().elidedText(Updater::shownText(version), Qt::ElideRight,
                                                                           label->contentsRect().width())))
            << label->text().toStdString();
    }
}

} // namespace
} // namespace brightnook

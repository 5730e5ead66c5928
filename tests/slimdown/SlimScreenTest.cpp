// The Slim Down screen offscreen over a scanned sandbox, and the whole road
// through the real window: scan, check two apps (one needs the password),
// confirm, slim through /bin/sh, restore one from the history.
#include "SlimDownFixture.h"

#include "app/slimdown/SlimScreen.h"
#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CapsuleBar.h"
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
#include "support/PlainText.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <filesystem>
#include <map>

namespace brightnook {
namespace {

namespace fs = std::filesystem;

// A path as the screen's running text writes it, to the reader: below the
// running user's home as "~".
QString shown(const std::string& path) { return test::plainText(Format::path(path)); }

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
    EXPECT_FALSE(screen->unreadLabel()); // every app found was read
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

// The hero's title and its two-line subtitle keep their distance: the
// subtitle's box holds both its lines, so they do not spread up towards the title.
TEST_F(SlimScreenTest, HeroSubtitleHasRoomForItsTwoLines) {
    show();
    QLabel* title = screen->hero().titleLabel();
    QLabel* subtitle = nullptr;
    for (QLabel* label : screen->hero().titleBlock()->findChildren<QLabel*>())
        if (label != title) subtitle = label;
    ASSERT_TRUE(subtitle);
    const QFontMetrics lines(subtitle->font());
    EXPECT_GT(subtitle->heightForWidth(subtitle->width()), lines.lineSpacing()); // two lines, not one
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
    EXPECT_GE(title->height(), title->sizeHint().height());
    EXPECT_GE(subtitle->y() - (title->y() + title->height()), 8);
}

// A left-alone row short of room cuts its reason, never the app's name.
TEST_F(SlimScreenTest, LeftAloneRowsCutTheReasonNotTheName) {
    test::SlimAppSpec apple;
    apple.name = "Finder Tabs Helper";
    apple.bundleID = "com.apple.findertabs";
    apple.executable = "universal-large";
    test::makeApp(sandbox().applications(), apple);
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    ASSERT_TRUE(screen->disclosure());
    QTest::mouseClick(screen->disclosure(), Qt::LeftButton);
    ASSERT_EQ(screen->excludedRows().size(), 1);
    QWidget* row = screen->excludedRows().front();
    const QList<ElidedLabel*> labels = row->findChildren<ElidedLabel*>();
    ASSERT_EQ(labels.size(), 2);
    ElidedLabel* name = labels[0];
    ElidedLabel* reason = labels[1];
    ASSERT_TRUE(test::waitUntil([&] { return reason->x() > name->x() + name->width(); }));
    // Room for the name and about a quarter of the reason.
    const int fixed = row->width() - name->width() - reason->width();
    const int target = fixed + name->sizeHint().width() + reason->sizeHint().width() / 4;
    screen->resize(screen->width() - (row->width() - target), screen->height());
    ASSERT_TRUE(test::waitUntil([&] { return row->width() == target; }))
        << row->width() << " " << target << " " << name->width() << " " << reason->width();
    EXPECT_EQ(name->shownText().toStdString(), "Finder Tabs Helper");
    EXPECT_TRUE(reason->shownText().endsWith(QStringLiteral("…"))) << reason->shownText().toStdString();
    EXPECT_GT(reason->shownText().size(), 3);
}

// The hero that leaves at the end of a scan keeps its scanning state until
// it is out of sight, so "Scan" never flashes while the results come in.
// A scan that finds no app at all says where it looked and what it looks for.
TEST_F(SlimScreenTest, AScanThatFindsNoAppSaysWhereItLooked) {
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
    // The header does not call apps it never saw slim.
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("No apps found"));
    ASSERT_TRUE(screen->emptyLabel());
    // The folders are written as the user knows them, below the running
    // user's home, not the sandbox's (wherever the sandbox lies).
    const QString text = test::plainText(screen->emptyLabel()->text());
    EXPECT_TRUE(text.startsWith(QStringLiteral("No apps found in ") + shown(sandbox().applications()) +
                                QStringLiteral(" and ") + shown(sandbox().paths().home + "/Applications") +
                                QStringLiteral(". Only app bundles")))
        << text.toStdString();

    // Apps without Intel code were found: the line says that instead.
    test::SlimAppSpec spec;
    spec.name = "Thin";
    spec.bundleID = "com.example.thin";
    spec.executable = "arm64";
    test::makeApp(sandbox().applications(), spec);
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
    ASSERT_TRUE(screen->emptyLabel());
    EXPECT_EQ(screen->emptyLabel()->text(), QStringLiteral("No app has Intel code left to remove."));
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("All slim already"));
}

// Apps found that cannot be read (here an Info.plist over 1 MiB) are no
// "No apps found": the list names them and says what reading one takes.
TEST_F(SlimScreenTest, AppsFoundButUnreadAreNamed) {
    test::SlimAppSpec spec;
    spec.name = "Heavy";
    spec.bundleID = "com.example.heavy";
    spec.executable = "universal-large";
    const std::string heavy = test::makeApp(sandbox().applications(), spec);
    test::writePropertyList(heavy + "/Contents/Info.plist",
                            test::plistDictionary({{"CFBundleIdentifier", test::plistString("com.example.heavy")},
                                                   {"Padding", test::plistString(std::string(1100 * 1024, 'x'))}}));
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
    EXPECT_EQ(model().unreadApps(), std::vector<std::string>{heavy});
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("No app could be read"));
    ASSERT_TRUE(screen->emptyLabel());
    EXPECT_EQ(test::plainText(screen->emptyLabel()->text()),
              QStringLiteral("Found an app but could not read it: ") + shown(heavy) +
                  QStringLiteral(". An app is read through its Contents/Info.plist, which has to name the app's "
                                 "identifier and be at most 1 MiB."));

    // Two of them, one in the home's folder: both named.
    spec.name = "Second Heavy";
    const std::string second = test::makeApp(sandbox().paths().applicationRoots[1], spec);
    std::filesystem::copy_file(heavy + "/Contents/Info.plist", second + "/Contents/Info.plist",
                               std::filesystem::copy_options::overwrite_existing);
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return model().unreadApps().size() == 2 && screen->results().isVisible(); }));
    ASSERT_TRUE(screen->emptyLabel());
    EXPECT_TRUE(test::plainText(screen->emptyLabel()->text())
                    .startsWith(QStringLiteral("Found 2 apps but could not read them: ") + shown(heavy) +
                                QStringLiteral(" and ") + shown(second) + QStringLiteral(".")))
        << screen->emptyLabel()->text().toStdString();

    const QString bothUnread = QStringLiteral("Found 2 apps but could not read them: ") + shown(heavy) +
        QStringLiteral(" and ") + shown(second) +
        QStringLiteral(". An app is read through its Contents/Info.plist, which has to name the app's identifier "
                       "and be at most 1 MiB.");
    EXPECT_EQ(test::plainText(screen->unreadLabel()->text()), bothUnread);

    // Beside an app that reads, an empty list speaks of the apps it read, and
    // still names those it could not read.
    test::SlimAppSpec thin;
    thin.name = "Thin";
    thin.bundleID = "com.example.thin";
    thin.executable = "arm64";
    test::makeApp(sandbox().applications(), thin);
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return model().unreadApps().size() == 2 && screen->results().isVisible(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        return screen->emptyLabel() &&
            screen->emptyLabel()->text() == QStringLiteral("No app has Intel code left to remove.");
    }));
    EXPECT_EQ(screen->summaryLabel().text(), QStringLiteral("All slim already"));
    ASSERT_TRUE(screen->unreadLabel());
    EXPECT_EQ(test::plainText(screen->unreadLabel()->text()), bothUnread);
    EXPECT_TRUE(screen->unreadLabel()->isVisibleTo(&screen->results()));

    // Beside an app that can be slimmed, too.
    addApp("Fat");
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->rows().size() == 1 && screen->results().isVisible(); }));
    EXPECT_FALSE(screen->emptyLabel());
    ASSERT_TRUE(screen->unreadLabel());
    EXPECT_EQ(test::plainText(screen->unreadLabel()->text()), bothUnread);
    EXPECT_TRUE(screen->unreadLabel()->isVisibleTo(&screen->results()));
}

// The history's dates take the locale's medium style ("Dec 15, 2024").
TEST_F(SlimScreenTest, HistoryDatesReadInTheMediumStyle) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{before};
    addApp("Alpha");
    scan();
    model().selectAll();
    model().clean();
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));
    model().setPhase(Phase::results);
    show();
    ASSERT_EQ(model().history().size(), 1u);
    const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(model().history().front().date * 1000)).date();
    const QString date = QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("MMM d, yyyy"));
    QStringList texts;
    for (auto* label : screen->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.filter(QStringLiteral(" saved · ")).value(0).endsWith(QStringLiteral(" · ") + date))
        << texts.join(QLatin1Char('|')).toStdString();
}

// A path wider than the list wraps inside the panel, after its slashes,
// and the sentence around it wraps too: nothing is cut at the panel's edge.
TEST_F(SlimScreenTest, ALongPathWrapsInsideThePanel) {
    std::string folder = sandbox().applications();
    for (int i = 1; i <= 3; ++i) folder += "/A folder of programs with a rather long name, number " + std::to_string(i);
    fs::create_directories(folder);
    test::SlimAppSpec spec;
    spec.name = "Heavy";
    spec.bundleID = "com.example.heavy";
    spec.executable = "universal-large";
    const std::string heavy = test::makeApp(folder, spec);
    test::writePropertyList(heavy + "/Contents/Info.plist",
                            test::plistDictionary({{"CFBundleIdentifier", test::plistString("com.example.heavy")},
                                                   {"Padding", test::plistString(std::string(1100 * 1024, 'x'))}}));
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !screen->hero().isVisible(); }));
    QLabel* label = screen->emptyLabel();
    ASSERT_TRUE(label);
    ASSERT_TRUE(test::plainText(label->text()).contains(shown(heavy)));
    QWidget* viewport = screen->list().viewport();
    ASSERT_GT(QFontMetrics(label->font()).horizontalAdvance(label->text()), viewport->width());
    QApplication::processEvents();
    const QRect shown(label->mapTo(viewport, QPoint(0, 0)), label->size());
    EXPECT_TRUE(viewport->rect().contains(shown))
        << "the line lies at " << shown.x() << ", " << shown.y() << ", " << shown.width() << " × " << shown.height()
        << " in a view " << viewport->width() << " wide";
    auto* running = qobject_cast<RunningTextLabel*>(label);
    ASSERT_TRUE(running);
    const QStringList lines = running->shownLines(label->contentsRect().width());
    EXPECT_GE(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(line.trimmed()), label->contentsRect().width())
            << line.toStdString();
    EXPECT_GE(label->height(), label->heightForWidth(label->width())); // room for every line
}

TEST_F(SlimScreenTest, TheHeroKeepsItsScanUntilItIsOutOfSight) {
    addApp("Big Beta Suite");
    show();
    HeroScreen& hero = screen->hero();
    scan();
    EXPECT_TRUE(hero.isScanning());
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && !hero.isVisible(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !hero.isScanning(); }));

    // Scanning again shows nothing of the scan before: the ring starts empty.
    QTest::mouseClick(&screen->rescanButton(), Qt::LeftButton);
    EXPECT_TRUE(hero.isScanning());
    EXPECT_EQ(hero.orb()->shownProgress(animationNow()), std::optional<double>(0.0));
    EXPECT_TRUE(hero.scanningCenter()->icon().isNull());
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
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

// The "Hosts plug-ins" tag sits beside the name, centred on it, and moves
// neither the name nor the savings bar: a row with it reads like one without.
TEST_F(SlimScreenTest, ThePlugInTagLeavesTheRowsTextInPlace) {
    addApp("Big Beta Suite");
    addApp("Logic"); // plug-in hosts
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && screen->rows().size() == 2; }));
    SlimRow* host = row("Logic");
    SlimRow* plain = row("Big Beta Suite");
    ASSERT_TRUE(host && plain && host->hostTag());
    ASSERT_FALSE(plain->hostTag());
    const auto top = [](QWidget& part, SlimRow* row) { return part.mapTo(row, QPoint()).y(); };
    EXPECT_EQ(host->height(), plain->height());
    EXPECT_EQ(top(host->nameLabel(), host), top(plain->nameLabel(), plain));
    EXPECT_EQ(top(host->savingsBar(), host), top(plain->savingsBar(), plain));
    // The tag keeps its whole size, centred on the name, inside the row, right of the name.
    Tag& tag = *host->hostTag();
    EXPECT_EQ(tag.size(), tag.sizeHint());
    const QRect name(host->nameLabel().mapTo(host, QPoint()), host->nameLabel().size());
    const QRect placed(tag.mapTo(host, QPoint()), tag.size());
    EXPECT_LE(std::abs(placed.center().y() - name.center().y()), 1) << placed.y() << " " << name.y();
    EXPECT_TRUE(host->rect().contains(placed));
    EXPECT_GE(placed.left(), name.right());
}

// The focus ring shows where the keyboard is, never where the mouse clicked:
// a clicked row that is then unchecked must not look chosen.
TEST_F(SlimScreenTest, OnlyTheKeyboardLeavesAFocusRingOnARow) {
    addApp("Alpha");
    addApp("Gamma");
    test::SlimAppSpec apple;
    apple.name = "Zeta";
    apple.bundleID = "com.apple.zeta";
    apple.executable = "universal-large";
    test::makeApp(sandbox().applications(), apple);
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    ASSERT_EQ(screen->rows().size(), 2);
    // Whether the row's edge is drawn in the ring's colour.
    const auto ringed = [](QWidget* row) {
        const QImage face = row->grab().toImage();
        const QColor edge = face.pixelColor(QPoint(1, row->height() / 2) * face.devicePixelRatio());
        const QColor ring = Theme::ocean().accent;
        return std::abs(edge.red() - ring.red()) + std::abs(edge.green() - ring.green()) +
            std::abs(edge.blue() - ring.blue()) <
            48;
    };
    const auto click = [&](QWidget* row) {
        QTest::mouseClick(screen->windowHandle(), Qt::LeftButton, {}, row->mapTo(screen.get(), row->rect().center()));
    };
    SlimRow* first = screen->rows().front();
    click(first);
    click(first);
    ASSERT_FALSE(first->isChecked());
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(ringed(first));
    QTest::keyClick(screen->windowHandle(), Qt::Key_Tab);
    SlimRow* second = screen->rows()[1];
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(ringed(second));
    click(first);
    EXPECT_FALSE(ringed(first));
    // The left-alone disclosure opens with a click and keeps no focus (no ring) from it.
    ASSERT_TRUE(screen->disclosure());
    click(screen->disclosure());
    EXPECT_EQ(screen->excludedRows().size(), 1);
    EXPECT_FALSE(screen->disclosure()->hasFocus());
}

// A double click on "Remove Intel code": the first click opens the card,
// the second lands on the card's backdrop and must not take it down again.
TEST_F(SlimScreenTest, DoubleClickOnRemoveKeepsTheCardUp) {
    addApp("Big Beta Suite");
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    QTest::mouseClick(screen->rows().front(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return screen->actionBar().isVisible(); }));
    CapsuleButton& remove = screen->actionBar().button();
    ASSERT_TRUE(test::waitUntil([&] { return remove.isVisible() && screen->listBottomPadding() == 86; }));
    const QPoint at = remove.mapTo(screen.get(), remove.capsuleRect().center().toPoint());
    QTest::mouseDClick(screen->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(model().isConfirming());
    ASSERT_TRUE(screen->confirmCard());
    EXPECT_TRUE(screen->confirmCard()->isVisible());
    EXPECT_EQ(model().phase(), Phase::results);
}

// An app that vanished after the scan still looks like an app, not like the
// blank page of a missing file.
TEST_F(SlimScreenTest, AnAppThatVanishedStillLooksLikeAnApp) {
    addApp("Alpha");
    const std::string gone = addApp("Vanishing Act");
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    fs::remove_all(gone);
    Icons::setCacheLimit(0); // what the cache held of it is gone too, as it is after a while
    Icons::setCacheLimit(64 << 20);
    // Anything that builds the list anew: here a restore that fails.
    SlimRecord missing;
    missing.appName = "Elsewhere";
    missing.appURL = sandbox().applications("Elsewhere.app");
    missing.backup = sandbox().root() + "/no such original";
    model().restore(missing);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID() && model().restoreError(); }));
    const auto iconOf = [](SlimRow* row) {
        for (QLabel* label : row->findChildren<QLabel*>())
            if (!label->pixmap().isNull()) return label->pixmap().toImage();
        return QImage();
    };
    const QImage blankPage = QFileIconProvider()
                                 .icon(QAbstractFileIconProvider::File)
                                 .pixmap(38, 38)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(screen->rows().size(), 2);
    for (SlimRow* row : screen->rows()) {
        const QImage shown = iconOf(row).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(shown.isNull()) << row->plan().app.name;
        EXPECT_TRUE(shown != blankPage) << row->plan().app.name;
    }
}

// The list's scroll bar lies on the glass: a thin light capsule, no grey track.
TEST_F(SlimScreenTest, ListScrollBarIsALightCapsuleWithoutATrack) {
    for (int i = 0; i < 14; ++i) addApp("Tool " + std::to_string(i));
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    QScrollBar* bar = screen->list().verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible() && bar->maximum() > 0; }));
    bar->setValue(0);
    const QImage image = bar->grab().toImage();
    const auto at = [&](int y) { return image.pixelColor(QPoint(bar->width() / 2, y) * image.devicePixelRatio()); };
    // Below the handle, which stands at the top: the panel shows through.
    EXPECT_LT(at(bar->height() - 12).alpha(), 24) << at(bar->height() - 12).name(QColor::HexArgb).toStdString();
    // The handle: white, faint.
    const QColor handle = at(24);
    EXPECT_GT(handle.alpha(), 24);
    EXPECT_LT(handle.alpha(), 160);
    EXPECT_GT(handle.lightness(), 200) << handle.name(QColor::HexArgb).toStdString();
    EXPECT_LE(bar->width(), 12);
}

// A list that just fits needs its scroll bar once the room for the action
// bar comes under it: the rows keep their place and their width.
TEST_F(SlimScreenTest, RowsStayInPlaceWhenTheRoomForTheBarBringsTheScrollBar) {
    for (int i = 0; i < 6; ++i) addApp("Tool " + std::to_string(i));
    show();
    scan();
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible() && screen->rows().size() == 6; }));
    QScrollArea& list = screen->list();
    QScrollBar* bar = list.verticalScrollBar();
    // Sized so that the rows fit with a little to spare, and not with the room.
    const auto spare = [&] { return list.viewport()->height() - list.widget()->sizeHint().height(); };
    screen->resize(900, screen->height() - spare() + 30);
    ASSERT_TRUE(test::waitUntil([&] { return spare() == 30; })) << spare();
    QCoreApplication::processEvents();
    ASSERT_FALSE(bar->isVisible());
    const auto places = [&] {
        std::vector<QRect> rects;
        for (SlimRow* r : screen->rows()) rects.emplace_back(r->mapTo(screen.get(), QPoint()), r->size());
        return rects;
    };
    const std::vector<QRect> before = places();

    QTest::mouseClick(&screen->selectButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return screen->listBottomPadding() == 86 && bar->isVisible(); }));
    QCoreApplication::processEvents();
    const std::vector<QRect> after = places();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].left(), before[i].left()) << "row " << i;
        EXPECT_EQ(after[i].right(), before[i].right()) << "row " << i;
    }
    // The bar lies beside the rows, not over them.
    const QRect barAt(bar->mapTo(screen.get(), QPoint()), bar->size());
    EXPECT_GT(barAt.left(), after.front().right());
    // And the last row can be scrolled clear of the action bar.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QRect actionBarAt(screen->actionBar().mapTo(screen.get(), QPoint()), screen->actionBar().size());
    EXPECT_LE(after.back().translated(0, -bar->value()).bottom(), actionBarAt.top() + CapsuleBar::shadowAbove);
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
    std::int64_t mineSavings = 0;
    for (const SlimPlan& plan : model().candidates())
        if (plan.id() == mine) mineSavings = plan.estimatedSavings();
    ASSERT_GT(mineSavings, 0);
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
    EXPECT_TRUE(s->rows().isEmpty());
    EXPECT_EQ(s->summaryLabel().text(), QStringLiteral("All slim already"));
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
    // The original is a candidate again at once, with the saving it had, without a scan.
    ASSERT_TRUE(test::waitUntil([&] { return s->rows().size() == 1; }));
    EXPECT_EQ(model().phase(), Phase::results);
    EXPECT_EQ(s->rows().front()->plan().id(), mine);
    EXPECT_EQ(s->rows().front()->plan().estimatedSavings(), mineSavings);
    EXPECT_FALSE(s->emptyLabel() && s->emptyLabel()->isVisible());
    EXPECT_EQ(s->summaryLabel().text().toStdString(),
              Format::bytes(mineSavings).toStdString() + " of Intel code in 1 app");
}

TEST_F(SlimDownEndToEndTest, AppsWithVeryLongNamesSlimAndTheirLinesFitThePanel) {
    std::string stem;
    for (int i = 0; i < 120; ++i) stem += "\xC3\xA9"; // "é": names of 241 bytes, no break in them
    const std::string slims = addApp(stem + "A");
    const std::string fails = addApp(stem + "B");
    const std::string slimsExe = slims + "/Contents/MacOS/" + stem + "A";
    const std::string failsExe = fails + "/Contents/MacOS/" + stem + "B";
    const std::string failsOriginal = test::readFile(failsExe);
    Updater updater;
    MainWindow window(*app, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(&window.findChild<Sidebar*>()->row(Section::slim), Qt::LeftButton);
    auto* s = window.findChild<SlimScreen*>();
    ASSERT_TRUE(s);
    ASSERT_TRUE(test::waitUntil([&] { return s->hero().isVisible(); }));
    QTest::mouseClick(s->hero().orbButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return s->results().isVisible() && !s->hero().isVisible(); }));
    ASSERT_EQ(s->rows().size(), 2);
    // A byte of code in the middle of the Apple silicon slice: its copy fails the signature check.
    test::flipByte(failsExe, fs::file_size(failsExe) * 3 / 4);
    for (SlimRow* row : s->rows()) QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return s->actionBar().isVisible(); }));
    QTest::mouseClick(&s->actionBar().button(), Qt::LeftButton);
    ASSERT_TRUE(s->confirmCard());
    QTest::keyClick(s->confirmCard(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::done; }));

    ASSERT_TRUE(model().celebration());
    EXPECT_EQ(model().celebration()->headline.toStdString(), "Light as a feather!");
    EXPECT_EQ(MachO::families(slimsExe), std::set<CPUFamily>{CPUFamily::arm});
    ASSERT_EQ(model().history().size(), 1u);
    EXPECT_EQ(model().history().front().appURL, slims);
    ASSERT_EQ(model().celebration()->failures.size(), 1);
    const QString line = model().celebration()->failures.front();
    const QString name = QString::fromStdString(stem + "B");
    EXPECT_TRUE(line.startsWith(name.left(47) + QStringLiteral("…") + name.right(16) + QStringLiteral(": ")))
        << line.toStdString();

    CelebrationOverlay* celebration = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        celebration = window.findChild<CelebrationOverlay*>();
        return celebration && celebration->doneButton()->isVisible();
    }));
    // The line wraps inside the panel: nothing wider than it, nothing to scroll sideways.
    QScrollArea* panel = celebration->failuresPanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_LE(panel->widget()->width(), panel->viewport()->width());
    EXPECT_EQ(panel->horizontalScrollBar()->maximum(), 0);
    for (QWidget* child : panel->widget()->findChildren<QWidget*>())
        EXPECT_LE(child->geometry().right(), panel->viewport()->width()) << child->metaObject()->className();

    // Put back, with the long name.
    QTest::mouseClick(celebration->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
    ASSERT_EQ(s->restoreButtons().size(), 1);
    QTest::mouseClick(s->restoreButtons().front(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !model().restoringID() && model().history().empty(); }));
    EXPECT_FALSE(model().restoreError());
    EXPECT_EQ(MachO::families(slimsExe).size(), 2u);
    EXPECT_NE(test::readFile(failsExe), failsOriginal); // the one left alone is as the test changed it
}

} // namespace
} // namespace brightnook

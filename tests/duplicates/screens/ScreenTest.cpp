// The parts of the Duplicates screen that can break on their own: a list of
// 50,000 groups, the keyboard on the list and the copies, names that do not
// fit or are no text, and the copies' checks as the inspector shows them.
#include "ScreenFixture.h"

#include "app/duplicates/CopyRow.h"
#include "app/duplicates/DuplicateActionBar.h"
#include "app/duplicates/DuplicateInspector.h"
#include "app/duplicates/DuplicateList.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CapsuleBar.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/CoverEffect.h"
#include "app/toolkit/widgets/SidewaysScroll.h"
#include "core/foundation/Patience.h"
#include "support/GlassScrollBars.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace brightnook {
namespace {

class DuplicatesScreenTest : public test::ScreenFixture {};

TEST_F(DuplicatesScreenTest, FiftyThousandGroupsScrollWithoutAWidgetPerRow) {
    constexpr int count = 50'000;
    std::vector<DuplicateGroup> groups;
    groups.reserve(count);
    for (int i = 0; i < count; ++i)
        groups.push_back(test::madeUpGroup(home(), "g" + std::to_string(i), "clip " + std::to_string(i) + ".mov",
                                           (20LL << 20) + i, 2 + i % 3));
    showResults(groups);
    DuplicateList& list = screen->list();
    ASSERT_EQ(list.model()->rowCount(), count);
    // The list lies on glass: its scroll bar is the light capsule.
    test::expectGlassScrollBar(*list.verticalScrollBar());
    // The lines are painted, not built: the list holds no widget per group.
    EXPECT_TRUE(list.viewport()->findChildren<QWidget*>().isEmpty());
    EXPECT_LT(screen->findChildren<QWidget*>().size(), 200);

    // To the end and back, painting on the way; the last line is reachable and checks.
    QScrollBar* bar = list.verticalScrollBar();
    for (int value : {bar->maximum() / 2, bar->maximum(), 0, bar->maximum()}) {
        bar->setValue(value);
        list.viewport()->repaint();
    }
    list.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&list, Qt::Key_End);
    ASSERT_EQ(list.currentIndex().row(), count - 1);
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(model().checkedCount(list.groups().back()), static_cast<int>(list.groups().back().files.size()) - 1);
    // The room under the last line lets it scroll clear of the action bar.
    ASSERT_TRUE(test::waitUntil([&] { return list.bottomRoom() == DuplicatesScreen::actionBarRoom; }));
    bar->setValue(bar->maximum());
    EXPECT_LE(list.lineRect(count - 1).bottom(), list.viewport()->height() - DuplicatesScreen::actionBarRoom);
}

TEST_F(DuplicatesScreenTest, RowsTakeTheKeyboardAndSpaceChecks) {
    showResults({test::madeUpGroup(home(), "a", "first.mov", 30 << 20, 3),
                 test::madeUpGroup(home(), "b", "second.mov", 20 << 20, 2)});
    DuplicateList& list = screen->list();
    // Clicked into, the list wears no ring; the first key shows it.
    list.setFocus(Qt::MouseFocusReason);
    screen->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    ASSERT_EQ(list.currentIndex().row(), 0);
    EXPECT_FALSE(showsFocusRing(list));

    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(showsFocusRing(list));
    EXPECT_EQ(model().checkedCount(list.groups()[0]), 2);
    EXPECT_EQ(model().focusedID(), "a");
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(model().checkedCount(list.groups()[1]), 1);
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(model().checkedCount(list.groups()[1]), 0);
    EXPECT_EQ(list.model()->index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), "Not selected");
    EXPECT_EQ(list.model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), "Selected");

    // Return shows the group in the inspector and hands the keyboard to its first copy;
    // Space there checks that copy under the one-copy rule.
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_TRUE(screen->inspector());
    EXPECT_EQ(screen->inspector()->group().id, "b");
    ASSERT_TRUE(test::waitUntil([&] { return screen->inspector()->copyRows().front()->hasFocus(); }));
    QTest::keyClick(screen->inspector()->copyRows().front(), Qt::Key_Space);
    EXPECT_EQ(model().checkedCount(list.groups()[1]), 1);
    // The other copy is now the last unchecked one: its check cannot be pressed.
    const CopyRow* last = screen->inspector()->copyRows().back();
    EXPECT_FALSE(last->checkButton().isEnabled());
    EXPECT_EQ(last->toolTip(), "One copy always stays");
    EXPECT_EQ(screen->inspector()->copyRows().front()->statusTag()->text(), "To the Trash");
    EXPECT_EQ(last->statusTag(), nullptr);
    EXPECT_EQ(screen->actionBar().titleLabel().text(), "3 files"); // two of the first group, one of this
}

// The inspector follows the line the keyboard is on: the arrows from a
// clicked line down to the last of forty and back up, the keyboard staying
// on the list.
TEST_F(DuplicatesScreenTest, TheInspectorFollowsTheArrows) {
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < 40; ++i)
        groups.push_back(
            test::madeUpGroup(home(), "g" + std::to_string(i), "clip " + std::to_string(i) + ".mov", (40LL << 20) - i));
    showResults(groups);
    DuplicateList& list = screen->list();
    const QRect first = list.lineRect(0);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(first.right() - 40, first.center().y()));
    ASSERT_EQ(model().focusedID(), list.groups()[0].id);
    const auto inspected = [&] { return screen->inspector() ? screen->inspector()->group().id : std::string(); };
    EXPECT_EQ(inspected(), list.groups()[0].id);
    for (int i = 1; i < 40; ++i) {
        QTest::keyClick(&list, Qt::Key_Down);
        ASSERT_EQ(list.currentIndex().row(), i);
        EXPECT_EQ(model().focusedID(), list.groups()[static_cast<std::size_t>(i)].id) << i;
        EXPECT_EQ(inspected(), list.groups()[static_cast<std::size_t>(i)].id) << i;
    }
    EXPECT_TRUE(list.hasFocus());
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(inspected(), list.groups()[38].id);
    QTest::keyClick(&list, Qt::Key_Home);
    EXPECT_EQ(inspected(), list.groups()[0].id);
    // Nothing checks on the way.
    EXPECT_TRUE(model().checked().empty());
}

// Home, End, Page Up and Page Down move the current line as in the
// Uninstaller's list: the line they reach shows whole and the inspector
// follows. A page is the lines in view.
TEST_F(DuplicatesScreenTest, ThePageKeysMoveTheCurrentLineAndTheInspectorFollows) {
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < 40; ++i)
        groups.push_back(
            test::madeUpGroup(home(), "g" + std::to_string(i), "clip " + std::to_string(i) + ".mov", (40LL << 20) - i));
    showResults(groups);
    DuplicateList& list = screen->list();
    list.setFocus(Qt::TabFocusReason);
    const int page = list.viewport()->height() / (DuplicateList::rowHeight + DuplicateList::rowSpacing);
    ASSERT_GE(page, 2);
    ASSERT_LT(page, 20); // the list is longer than two pages
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {5, Qt::Key_Home, 0},
        {5, Qt::Key_End, 39},
        {0, Qt::Key_End, 39},
        {39, Qt::Key_Home, 0},
        {0, Qt::Key_Home, 0},
        {39, Qt::Key_End, 39},
        {3, Qt::Key_PageDown, 3 + page},
        {30, Qt::Key_PageUp, 30 - page},
        {38, Qt::Key_PageDown, 39},
        {1, Qt::Key_PageUp, 0},
        {0, Qt::Key_PageUp, 0},
        {39, Qt::Key_PageDown, 39},
        {4, Qt::Key_Down, 5},
        {4, Qt::Key_Up, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key));
        const QModelIndex from = list.model()->index(c.from, 0);
        list.selectionModel()->setCurrentIndex(from, QItemSelectionModel::NoUpdate);
        list.scrollTo(from, QAbstractItemView::PositionAtCenter);
        QTest::keyClick(&list, c.key);
        ASSERT_EQ(list.currentIndex().row(), c.to);
        const std::string id = list.groups()[static_cast<std::size_t>(c.to)].id;
        EXPECT_EQ(model().focusedID(), id);
        ASSERT_TRUE(screen->inspector());
        EXPECT_EQ(screen->inspector()->group().id, id);
        EXPECT_TRUE(list.hasFocus());
        EXPECT_TRUE(list.viewport()->rect().contains(list.lineRect(c.to))) << list.lineRect(c.to).top();
    }
    // Nothing checks on the way.
    EXPECT_TRUE(model().checked().empty());
}

// A group of thousands of copies builds only the rows in view and a few
// more; each row lies under the one before, as tall as it needs (folders of
// one line and of two, with and without a date), and the keyboard walks the
// copies in order, scrolling the list along.
TEST_F(DuplicatesScreenTest, ThousandsOfCopiesBuildOnlyTheRowsInView) {
    constexpr int count = 3000;
    DuplicateGroup big;
    big.id = "big";
    std::map<std::string, int> places;
    for (int i = 0; i < count; ++i) {
        DuplicateFile file;
        const std::string folder =
            i % 7 == 0 ? "/Deep/" + std::string(60, 'd') + "/" + std::to_string(i) : "/F" + std::to_string(i);
        file.url = home() + folder + "/photo.jpg";
        file.size = file.reclaimable = 20 << 20;
        if (i % 3 == 0) file.created = 1'700'000'000;
        places[file.url] = i;
        big.files.push_back(file);
    }
    showResults({big});
    model().setFocusedID("big");
    DuplicateInspector* inspector = screen->inspector();
    ASSERT_TRUE(inspector);
    QScrollBar* bar = inspector->copies().verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 0; }));
    const auto placeOf = [&](const CopyRow* row) { return places.at(row->file().url); };
    const auto rowsFollowEachOther = [&] {
        const std::vector<CopyRow*> rows = inspector->copyRows();
        EXPECT_LT(rows.size(), 60u);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k]->height(), rows[k]->heightForWidth(rows[k]->width())) << placeOf(rows[k]);
            if (k > 0) {
                EXPECT_EQ(placeOf(rows[k]), placeOf(rows[k - 1]) + 1);
                EXPECT_EQ(rows[k]->y(), rows[k - 1]->geometry().bottom() + 1 + 4) << placeOf(rows[k]);
            }
        }
        return rows;
    };
    std::vector<CopyRow*> rows = rowsFollowEachOther();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(placeOf(rows.front()), 0);

    // To the middle and to the end: the last copy, then the note under it.
    bar->setValue(bar->maximum() / 2);
    rowsFollowEachOther();
    // The list's length settles as the rows below are measured.
    for (int tries = 0; tries < 10 && (tries == 0 || bar->value() != bar->maximum()); ++tries) {
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
    rows = rowsFollowEachOther();
    ASSERT_EQ(placeOf(rows.back()), count - 1);
    EXPECT_EQ(inspector->note().y(), rows.back()->geometry().bottom() + 1 + 4);

    // Back at the top, Tab goes from copy to copy and Space checks the one it is on.
    inspector->focusCopies();
    for (int i = 1; i <= 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* row = qobject_cast<CopyRow*>(QApplication::focusWidget());
        ASSERT_TRUE(row) << i;
        ASSERT_EQ(placeOf(row), i);
    }
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(model().isChecked(big.files[30]));
    rowsFollowEachOther();
}

// Every kind with a three-digit count: at the window's opening width and at
// its narrowest the chips keep their natural size and their row scrolls.
TEST_F(DuplicatesScreenTest, KindChipsKeepTheirSizeAndTheirRowScrollsSideways) {
    const char* names[] = {"clip.mov",  "song.mp3", "photo.jpg", "bundle.zip",
                           "paper.pdf", "tool.dmg", "main.cpp",  "blob.bin"};
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < 8 * 120; ++i)
        groups.push_back(test::madeUpGroup(home(), "g" + std::to_string(i), std::to_string(i) + " " + names[i % 8],
                                           (20LL << 20) + i));
    showResults(groups);
    for (const int width : {1160 - 208, 1000 - 208}) {
        SCOPED_TRACE(width);
        screen->resize(width, 760);
        QApplication::processEvents();
        int shown = 0;
        for (const auto& [key, chip] : screen->chips()) {
            if (!chip->isVisibleTo(screen.get())) continue;
            ++shown;
            EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->text().toStdString();
        }
        EXPECT_GE(shown, 6);
        // The row is narrower than its chips: the rest lies a sideways scroll away.
        QScrollBar* bar = screen->chipRow().horizontalScrollBar();
        EXPECT_GT(bar->maximum(), 0);
        const KindChip& last = screen->chip(FileKind::other);
        bar->setValue(bar->maximum());
        const QPoint end = last.mapTo(&screen->chipRow(), QPoint(last.width(), 0));
        EXPECT_LE(end.x(), screen->chipRow().width());
        bar->setValue(0);
    }
}

// At the window's opening size, with a chip of every kind, the chips' row
// ends before "Select suggested" and fades out there, inside the window's
// layer too, so no chip is cut hard nor runs under the button.
TEST_F(DuplicatesScreenTest, TheChipsRowEndsSoftlyBeforeSelectSuggested) {
    const char* names[] = {"clip.mov",  "song.mp3", "photo.jpg", "bundle.zip",
                           "paper.pdf", "tool.dmg", "main.cpp",  "blob.bin"};
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < 8 * 12; ++i)
        groups.push_back(test::madeUpGroup(home(), "g" + std::to_string(i), std::to_string(i) + " " + names[i % 8],
                                           (20LL << 20) + i));
    showResults(groups);
    // In a layer with the window's cover, on the window's dark ground.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette black = window.palette();
    black.setColor(QPalette::Window, Qt::black);
    window.setPalette(black);
    window.resize(screen->size());
    auto* layer = new QWidget(&window);
    layer->setGeometry(window.rect());
    layer->setGraphicsEffect(new CoverEffect(layer));
    screen->setParent(layer);
    const auto giveBack = qScopeGuard([&] { screen->setParent(nullptr); }); // the fixture deletes it
    screen->move(0, 0);
    screen->show();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    SidewaysScroll& row = screen->chipRow();
    QAbstractButton& button = screen->selectSuggestedButton();
    ASSERT_TRUE(button.isVisible());
    const QRect rowPlace(row.mapTo(&window, QPoint()), row.size());
    const QRect buttonPlace(button.mapTo(&window, QPoint()), button.size());
    EXPECT_LT(rowPlace.right(), buttonPlace.left());
    EXPECT_EQ(rowPlace.center().y(), buttonPlace.center().y());
    QScrollBar* bar = row.horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0); // more chips than room
    EXPECT_TRUE(row.fadesEnd());
    EXPECT_FALSE(row.fadesStart());

    // The row's end across the middle of a chip's title: its last columns
    // show next to nothing of it. The chip's title shows whole in the middle.
    const KindChip& chip = screen->chip(FileKind::document);
    const int middle = chip.x() + CountChip::padding +
        QFontMetrics(Fonts::system(12, QFont::Medium)).horizontalAdvance(chip.text()) / 2;
    bar->setValue(middle - row.viewport()->width());
    ASSERT_EQ(bar->value(), middle - row.viewport()->width());
    EXPECT_TRUE(row.fadesEnd());
    // The brightest pixel of `part` of the window as it shows.
    const auto brightest = [&](QRect part) {
        QApplication::processEvents();
        window.repaint();
        const QImage image = window.screen()->grabWindow(window.winId()).toImage();
        int light = 0;
        for (int x = part.left(); x <= part.right(); ++x)
            for (int y = part.top(); y <= part.bottom(); ++y)
                light = std::max(light, qGray(image.pixel(QPoint(x, y) * image.devicePixelRatio())));
        return light;
    };
    const auto columns = [&](int from, int to) {
        return QRect(rowPlace.x() + from, rowPlace.y(), to - from, rowPlace.height());
    };
    // Once the results show in their new place (their entrance anew).
    ASSERT_TRUE(test::waitUntil([&] { return brightest(buttonPlace) > 150; }));
    EXPECT_LT(brightest(columns(rowPlace.width() - 3, rowPlace.width())), 60);
    bar->setValue(middle - row.viewport()->width() / 2);
    EXPECT_GT(brightest(columns(rowPlace.width() / 2 - 1, rowPlace.width() / 2 + 2)), 150);
}

// Ten thousand chosen groups: the card opens with only the rows in view
// built, the list as long as all of them, and its last row reachable. The
// counts of thousands are grouped, and the list's scroll bar is the glass one.
TEST_F(DuplicatesScreenTest, ConfirmationOfManyGroupsBuildsOnlyTheRowsInView) {
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    constexpr int count = 10'000;
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < count; ++i)
        groups.push_back(test::madeUpGroup(home(), "g" + std::to_string(i), "clip " + std::to_string(i) + ".mov",
                                           (20LL << 20) + i, 3));
    showResults(groups);
    EXPECT_TRUE(screen->summaryLabel().text().startsWith(QStringLiteral("10,000 files with copies · ")))
        << screen->summaryLabel().text().toStdString();
    model().selectSuggested();
    ASSERT_TRUE(test::waitUntil([&] { return screen->actionBar().isVisible(); }));
    QTest::mouseClick(&screen->actionBar().button(), Qt::LeftButton);
    ConfirmCard* card = screen->confirmCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), "Move 20,000 files to the Trash?");
    auto* rows = card->findChild<ConfirmationRows*>(QStringLiteral("confirmationRows"));
    auto* list = card->findChild<QScrollArea*>(QStringLiteral("confirmationList"));
    ASSERT_TRUE(rows && list);
    EXPECT_EQ(rows->count(), count);
    EXPECT_EQ(list->height(), DuplicatesScreen::confirmListLimit);
    EXPECT_LT(rows->rows().size(), 40u);
    EXPECT_LT(card->findChildren<FileThumbnail*>().size(), 40);
    test::expectGlassScrollBar(*list->verticalScrollBar());
    EXPECT_EQ(rows->height(), rows->naturalHeight());
    EXPECT_EQ(rows->naturalHeight(),
              count * rows->rowHeight() + (count - 1) * ConfirmationRows::spacing + 2 * ConfirmationRows::padding);
    // The last group's row comes as the list reaches it.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_FALSE(rows->rows().empty());
    QWidget* last = rows->rows().back();
    EXPECT_LT(rows->rows().size(), 40u);
    const auto* name = last->findChild<MiddleElidedLabel*>();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->toolTip(), QStringLiteral("clip %1.mov").arg(count - 1));
    EXPECT_LE(last->mapTo(list->viewport(), QPoint(0, last->height())).y(), list->viewport()->height());
    const auto labels = last->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "2 of 3 copies"; }));
}

// A key or click made while the card was still coming (waiting when it
// appeared) never confirms it; one made once it is there does.
TEST_F(DuplicatesScreenTest, InputWaitingWhileTheCardCameDoesNotConfirm) {
    showResults({test::madeUpGroup(home(), "a", "a.mov", 30 << 20, 3)});
    model().selectSuggested();
    ASSERT_TRUE(test::waitUntil([&] { return screen->actionBar().isVisible(); }));
    // Return pressed (the card takes it once it is up) before the card is there.
    QWindow* window = screen->windowHandle();
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(window, new QKeyEvent(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
    QTest::mouseClick(&screen->actionBar().button(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(screen->confirmCard());
    EXPECT_TRUE(model().isConfirming());
    EXPECT_EQ(model().phase(), Phase::results);
    // A click made once the card is there confirms.
    CapsuleButton* confirm = screen->confirmCard()->confirmButton();
    QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->capsuleRect().center().toPoint());
    EXPECT_EQ(model().phase(), Phase::cleaning);
}

// The results of a new search come in with a fade: a click on the search
// field's place and the typing that follows at once reach the field, and
// "Select suggested" then acts on what the search shows. The keyboard that
// pressed "Search again" stays on the results.
TEST_F(DuplicatesScreenTest, TypingAsTheResultsComeInReachesTheSearchField) {
    showResults({test::madeUpGroup(home(), "a", "alpha.mov", 30 << 20, 3),
                 test::madeUpGroup(home(), "b", "beta.mov", 20 << 20, 2)});
    screen->searchAgainButton().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&screen->searchAgainButton(), Qt::Key_Space);
    ASSERT_EQ(model().phase(), Phase::scanning);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results; }));
    ASSERT_FALSE(screen->results().isVisible()); // still coming in
    const QPoint field = screen->search().mapTo(&screen->results(), screen->search().rect().center());
    QTest::mouseClick(screen.get(), Qt::LeftButton, {}, field);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, Qt::Key_Up); // a key the field leaves goes nowhere, and nothing loops
    QTest::keyClicks(focus, "beta");
    ASSERT_TRUE(test::waitUntil([&] { return screen->results().isVisible(); }));
    EXPECT_EQ(model().search(), "beta");
    EXPECT_EQ(screen->search().text(), "beta");
    EXPECT_TRUE(screen->search().field()->hasFocus());
    model().selectSuggested();
    EXPECT_EQ(model().checked(), (std::set<std::string>{home() + "/B/beta.mov"}));

    // From "Search again" by the keyboard, back to the results with the keyboard.
    model().setSearch({});
    screen->searchAgainButton().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&screen->searchAgainButton(), Qt::Key_Space);
    ASSERT_EQ(model().phase(), Phase::scanning);
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results && screen->results().isVisible(); }));
    focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_TRUE(screen->results().isAncestorOf(focus)) << focus->metaObject()->className();
    EXPECT_TRUE(focus->isVisible());
}

// One group is one file with copies; two are two.
TEST_F(DuplicatesScreenTest, TheSummaryCountsFilesInTheRightNumber) {
    showResults({test::madeUpGroup(home(), "a", "alpha.mov", 30 << 20, 3)});
    EXPECT_EQ(screen->summaryLabel().text(), "1 file with copies · " + Format::bytes(60 << 20) + " in extra copies");
    model().setMinimumSize(DuplicatesModel::sizes[0]);
    showResults({test::madeUpGroup(home(), "a", "alpha.mov", 30 << 20, 3),
                 test::madeUpGroup(home(), "b", "beta.mov", 20 << 20, 2)});
    EXPECT_EQ(screen->summaryLabel().text(), "2 files with copies · " + Format::bytes(80 << 20) + " in extra copies");
}

// "Select suggested" gives the copies of a long group their tags, so rows
// grow: the copy at the top of the view stays where it was. The arrows
// walk the copies, scrolling along.
TEST_F(DuplicatesScreenTest, TheInspectorHoldsItsPlaceAndTheArrowsWalkTheCopies) {
    constexpr int count = 5000;
    DuplicateGroup big;
    big.id = "big";
    std::map<std::string, int> places;
    for (int i = 0; i < count; ++i) {
        DuplicateFile file;
        file.url = home() + "/F" + std::to_string(i) + "/clip.mov";
        file.size = file.reclaimable = 20 << 20;
        places[file.url] = i;
        big.files.push_back(file);
    }
    showResults({big});
    model().setFocusedID("big");
    DuplicateInspector* inspector = screen->inspector();
    ASSERT_TRUE(inspector);
    QScrollBar* bar = inspector->copies().verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 0; }));
    const auto placeOf = [&](const CopyRow* row) { return places.at(row->file().url); };
    const auto firstInView = [&]() -> const CopyRow* {
        for (const CopyRow* row : inspector->copyRows())
            if (row->y() >= bar->value()) return row;
        return nullptr;
    };
    bar->setValue(bar->maximum() / 3);
    QApplication::processEvents();
    const CopyRow* top = firstInView();
    ASSERT_TRUE(top);
    const int place = placeOf(top), offset = top->y() - bar->value();
    ASSERT_GT(place, 100);
    model().selectSuggested();
    QApplication::processEvents();
    const CopyRow* after = firstInView();
    ASSERT_TRUE(after);
    EXPECT_EQ(placeOf(after), place);
    EXPECT_EQ(after->y() - bar->value(), offset);
    EXPECT_TRUE(after->isChecked());

    // The arrows, from the first copy down and back up.
    inspector->focusCopies();
    for (int i = 1; i <= 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        auto* row = qobject_cast<CopyRow*>(QApplication::focusWidget());
        ASSERT_TRUE(row) << i;
        ASSERT_EQ(placeOf(row), i);
        EXPECT_GE(row->y(), bar->value());
        EXPECT_LE(row->geometry().bottom(), bar->value() + inspector->copies().viewport()->height());
    }
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    auto* row = qobject_cast<CopyRow*>(QApplication::focusWidget());
    ASSERT_TRUE(row);
    EXPECT_EQ(placeOf(row), 39);
    // Space still checks the copy the keyboard is on.
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_FALSE(model().isChecked(big.files[39]));
}

// Lines that fit the list only without the action bar's room: once the bar
// is in, the list settles with a scroll bar instead of laying itself out
// again and again.
TEST_F(DuplicatesScreenTest, TheListSettlesWhenTheActionBarsRoomBringsAScrollBar) {
    showResults({});
    DuplicateList& list = screen->list();
    const int fitting = list.viewport()->height() / (DuplicateList::rowHeight + DuplicateList::rowSpacing);
    ASSERT_GT(fitting, 2);
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < fitting; ++i)
        groups.push_back(
            test::madeUpGroup(home(), "g" + std::to_string(i), "clip " + std::to_string(i) + ".mov", (20LL << 20) + i));
    DuplicatesModel::Environment seams;
    seams.find = [groups](const SystemPaths&, const DuplicateFinder::ProgressFunction&, Cancellation&) {
        return groups;
    };
    model().setEnvironment(seams);
    model().startScan();
    ASSERT_TRUE(test::waitUntil([&] { return model().phase() == Phase::results && screen->results().isVisible(); }));
    ASSERT_EQ(list.groups().size(), static_cast<std::size_t>(fitting));
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 0);
    model().selectSuggested();
    ASSERT_TRUE(test::waitUntil([&] { return list.bottomRoom() == DuplicatesScreen::actionBarRoom; }));
    QApplication::processEvents();
    struct Counter : QObject {
        int layouts = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) ++layouts;
            return false;
        }
    } counter;
    list.viewport()->installEventFilter(&counter);
    list.installEventFilter(&counter);
    for (int i = 0; i < 50; ++i) QApplication::processEvents();
    EXPECT_LT(counter.layouts, 4);
    EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
    list.viewport()->removeEventFilter(&counter);
    list.removeEventFilter(&counter);
}

// With copies checked, the list scrolled to its end leaves its last line
// clear of the floating action bar's capsule: by the wheel, by the scroll
// bar, and by End on the keyboard; for a list that scrolled anyway and for
// one that scrolls only because of the bar's room.
TEST_F(DuplicatesScreenTest, TheLastLineScrollsClearOfTheActionBar) {
    showResults({});
    const int fitting = screen->list().viewport()->height() / (DuplicateList::rowHeight + DuplicateList::rowSpacing);
    ASSERT_GT(fitting, 2);
    for (const int count : {fitting, 3 * fitting}) {
        std::vector<DuplicateGroup> groups;
        for (int i = 0; i < count; ++i)
            groups.push_back(test::madeUpGroup(home(), "g" + std::to_string(i), "clip " + std::to_string(i) + ".mov",
                                               (20LL << 20) + i));
        DuplicatesModel::Environment seams;
        seams.find = [groups](const SystemPaths&, const DuplicateFinder::ProgressFunction&, Cancellation&) {
            return groups;
        };
        model().setEnvironment(seams);
        model().startScan();
        ASSERT_TRUE(test::waitUntil([&] {
            return model().phase() == Phase::results && screen->results().isVisible() &&
                screen->list().groups().size() == static_cast<std::size_t>(count);
        }));
        DuplicateList& list = screen->list();
        model().toggle(list.groups().back());
        ASSERT_TRUE(test::waitUntil(
            [&] { return list.bottomRoom() == DuplicatesScreen::actionBarRoom && screen->actionBar().isVisible(); }));
        QApplication::processEvents();
        DuplicateActionBar& bar = screen->actionBar();
        const int capsuleTop = bar.mapTo(screen.get(), QPoint(0, CapsuleBar::shadowAbove)).y();
        const auto lastBottom = [&] {
            return list.viewport()->mapTo(screen.get(), list.lineRect(count - 1).bottomLeft()).y();
        };
        QScrollBar* scroll = list.verticalScrollBar();
        const std::vector<std::pair<const char*, std::function<void()>>> ways{
            {"the scroll bar", [&] { scroll->setValue(scroll->maximum()); }},
            {"the wheel",
             [&] {
                 scroll->setValue(0);
                 for (int i = 0; i < 4 * count; ++i) {
                     QWheelEvent wheel(QPointF(20, 20), list.viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                                       QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                     QApplication::sendEvent(list.viewport(), &wheel);
                 }
             }},
            {"End",
             [&] {
                 scroll->setValue(0);
                 list.setFocus(Qt::TabFocusReason);
                 list.setCurrentIndex(list.model()->index(0, 0));
                 QTest::keyClick(&list, Qt::Key_End);
                 ASSERT_EQ(list.currentIndex().row(), count - 1);
             }},
        };
        for (const auto& [way, scrollToEnd] : ways) {
            scrollToEnd();
            QApplication::processEvents();
            EXPECT_LE(lastBottom(), capsuleTop) << way << ", " << count << " lines";
        }
        model().toggle(list.groups().back());
        ASSERT_TRUE(model().checked().empty());
    }
}

TEST_F(DuplicatesScreenTest, ClosingTheBannerForgetsTheHeldUpFolders) {
    Patience::startOver();
    const auto clearHeldUp = qScopeGuard([] { Patience::startOver(); });
    Patience::heldUp(home() + "/Stalled");
    showResults({test::madeUpGroup(home(), "g", "a.mov", 20 << 20)});
    AccessBanner& banner = screen->banner();
    ASSERT_EQ(model().heldUpFolders(), 1);
    ASSERT_TRUE(banner.isShowing());
    QTest::mouseClick(banner.closeButton(), Qt::LeftButton);
    EXPECT_EQ(model().heldUpFolders(), 0);
    EXPECT_FALSE(banner.isShowing());
}

TEST_F(DuplicatesScreenTest, LongAndUndecodableNamesStayOnOneLineWithAnEllipsis) {
    const std::string longName = std::string(300, 'x') + " the end.mov";
    const std::string latin1 = "caf\xe9 d\xe9j\xe0 vu.mov"; // no UTF-8
    const std::string twoLines = "first line\nsecond line.mov";
    showResults({test::madeUpGroup(home(), "long", longName, 40 << 20),
                 test::madeUpGroup(home(), "latin1", latin1, 30 << 20),
                 test::madeUpGroup(home(), "lines", twoLines, 20 << 20)});
    const auto& groups = screen->list().groups();
    ASSERT_EQ(groups.size(), 3u);
    for (const DuplicateGroup& group : groups) {
        SCOPED_TRACE(group.id);
        const QString shown = DuplicateList::shownName(group, 220);
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
        EXPECT_LE(QFontMetrics(Fonts::system(14, QFont::DemiBold)).horizontalAdvance(shown), 220);
        if (group.id == "long") {
            // The middle goes: the start and the end both show.
            EXPECT_TRUE(shown.contains(QChar(0x2026)));
            EXPECT_TRUE(shown.startsWith("xxx"));
            EXPECT_TRUE(shown.endsWith("end.mov"));
        }
        if (group.id == "latin1") {
            EXPECT_TRUE(shown.startsWith("caf")) << shown.toStdString();
        }

        // The inspector's copies show the same name on one line, cut in the middle.
        model().setFocusedID(group.id);
        ASSERT_TRUE(screen->inspector());
        const CopyRow* row = screen->inspector()->copyRows().front();
        const QStringList lines = row->nameLabel().shownLines(200);
        ASSERT_EQ(lines.size(), 1);
        if (group.id == "long") {
            EXPECT_TRUE(lines.front().contains(QChar(0x2026)));
        }
    }
    // The undecodable name still names its own file: the copy row keeps the bytes.
    model().setFocusedID("latin1");
    EXPECT_EQ(screen->inspector()->copyRows().front()->file().url, home() + "/A/" + latin1);
}

} // namespace
} // namespace brightnook

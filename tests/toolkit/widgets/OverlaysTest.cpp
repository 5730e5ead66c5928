/*
 * Tests the two full-window overlays: CelebrationOverlay, shown after a cleaning with its figure,
 * buttons, Undo progress and failures panel, and CleaningOverlay, shown while items are removed.
 * The celebration's buttons depend on four flags set through setCanUndo, setPurged, setRestoring
 * and setPurging, and the tests set all four each time so that no earlier case decides the
 * outcome. setCelebration swaps the content in place, while countedAt gives the count-up figure as
 * a pure function of time. showsSomething is also used by other test files to check that an
 * offscreen picture holds a real drawing and not a flat fill.
 */
#include "app/toolkit/effects/CountingBytes.h"
#include "app/toolkit/effects/DrawnCheck.h"
#include "app/toolkit/effects/SparkleBurst.h"
#include "app/toolkit/effects/Vortex.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/CleaningOverlay.h"
#include "app/toolkit/widgets/FadingText.h"
#include "app/toolkit/widgets/ProgressCapsule.h"
#include "support/GlassScrollBars.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace brightnook {

// Whether a picture shows something: many colours, not one flat fill.
bool showsSomething(const QImage& picture) {
    // Collects distinct colours from a grid of every third pixel in each direction.
    QSet<QRgb> colours;
    // Converted first, so pixel() returns comparable ARGB values whatever format the picture came
    // in.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    // More than 40 distinct colours counts as a drawing; a flat fill or a plain dimmed screen
    // gives only a few.
    return colours.size() > 40;
}

namespace {

// Only the byte count varies; headline and detail are fixed, and the empty list means no failures.
Celebration celebration(std::int64_t bytes) {
    return Celebration{QStringLiteral("Removed"), bytes, QStringLiteral("3 apps went to the Trash."), {}};
}

class CelebrationOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 5.3 MB freed, so the check, figure and caption all show in these tests.
        overlay = std::make_unique<CelebrationOverlay>(celebration(5'300'000), Theme::mint());
        overlay->resize(1160, 760);
        overlay->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.get()));
    }
    // Clicks the capsule's centre, since the button's corners lie outside its hit area.
    void click(CapsuleButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->capsuleRect().center().toPoint());
    }
    std::unique_ptr<CelebrationOverlay> overlay;
};

TEST_F(CelebrationOverlayTest, ButtonsOfferOnlyWhatTheToolAllows) {
    struct Case {
        const char* why;
        bool canUndo, purged, restoring, purging;
        bool offered, enabled;
        QString caption;
    };
    const QString ready = QStringLiteral("ready to be freed"), freed = QStringLiteral("freed on your disk");
    // The rows give the rule: Undo and Empty Trash are offered when something can be put back and
    // it was not deleted for good; they are disabled while an Undo or a final delete runs. The
    // caption says "freed" only after a final delete, and Done is always there.
    const std::vector<Case> cases{
        {"nothing to put back (Slim Down, an empty report)", false, false, false, false, false, true, ready},
        {"items in the Trash", true, false, false, false, true, true, ready},
        {"deleted for good", true, true, false, false, false, true, freed},
        {"an Undo runs", true, false, true, false, true, false, ready},
        {"a delete for good runs", true, false, false, true, true, false, ready},
    };
    // All four flags are set anew for each row on the same overlay, so each row's result rests on
    // its own flags only.
    for (const Case& c : cases) {
        overlay->setCanUndo(c.canUndo);
        overlay->setPurged(c.purged);
        overlay->setRestoring(c.restoring);
        overlay->setPurging(c.purging);
        EXPECT_EQ(overlay->undoButton()->isVisible(), c.offered) << c.why;
        EXPECT_EQ(overlay->emptyTrashButton()->isVisible(), c.offered) << c.why;
        if (c.offered) {
            EXPECT_EQ(overlay->undoButton()->isEnabled(), c.enabled) << c.why;
            EXPECT_EQ(overlay->emptyTrashButton()->isEnabled(), c.enabled) << c.why;
        }
        EXPECT_TRUE(overlay->doneButton()->isVisible() && overlay->doneButton()->isEnabled()) << c.why;
        EXPECT_EQ(overlay->caption()->text(), c.caption) << c.why;
        // The progress of an Undo shows while one runs, and only then.
        EXPECT_EQ(overlay->restoreBar()->isVisible(), c.offered && c.restoring) << c.why;
    }
}

TEST_F(CelebrationOverlayTest, AnUndoShowsHowFarItHasComeAndNothingMoves) {
    // The column's layout, then the overlay's that centres it.
    const auto laidOut = [&] {
        // Two passes of processing events and activating the layout, so the inner column settles
        // before the outer layout centres it.
        for (int pass = 0; pass < 2; ++pass) {
            QApplication::processEvents();
            overlay->layout()->activate();
        }
    };
    overlay->setCanUndo(true);
    laidOut();
    // The Undo button's place in overlay coordinates before the bar appears.
    const QPoint before = overlay->undoButton()->mapTo(overlay.get(), QPoint());
    overlay->setRestoring(true);
    overlay->setRestoreProgress(0.4);
    laidOut();
    EXPECT_TRUE(overlay->restoreBar()->isVisible());
    EXPECT_DOUBLE_EQ(overlay->restoreBar()->value(), 0.4);
    EXPECT_EQ(overlay->restoreBar()->width(), CelebrationOverlay::restoreBarWidth);
    // The bar appears below the Undo button, and the button itself must not move, neither when the
    // bar comes nor when it goes.
    EXPECT_GT(overlay->restoreBar()->mapTo(overlay.get(), QPoint()).y(), before.y());
    EXPECT_EQ(overlay->undoButton()->mapTo(overlay.get(), QPoint()), before);
    overlay->setRestoring(false);
    laidOut();
    EXPECT_FALSE(overlay->restoreBar()->isVisible());
    EXPECT_EQ(overlay->undoButton()->mapTo(overlay.get(), QPoint()), before);
}

TEST_F(CelebrationOverlayTest, ReturnPressesDoneAndTheButtonsReport) {
    QSignalSpy done(overlay.get(), &CelebrationOverlay::doneRequested);
    QSignalSpy undo(overlay.get(), &CelebrationOverlay::undoRequested);
    overlay->setCanUndo(true);
    EXPECT_TRUE(overlay->hasFocus());
    QTest::keyClick(overlay.get(), Qt::Key_Return);
    EXPECT_EQ(done.count(), 1);
    // Return on the focused Undo button is passed on and presses Done, not Undo.
    QTest::keyClick(overlay->undoButton(), Qt::Key_Return); // a focused button passes Return on
    EXPECT_EQ(done.count(), 2);
    EXPECT_EQ(undo.count(), 0);
    click(overlay->undoButton());
    click(overlay->doneButton());
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(done.count(), 3);
}

TEST_F(CelebrationOverlayTest, EmptyingTheTrashAsksARealQuestion) {
    QSignalSpy purge(overlay.get(), &CelebrationOverlay::purgeRequested);
    overlay->setCanUndo(true);
    // The refusing run comes first, so the purge count reads 0 after it and 1 after the agreeing
    // run.
    for (const bool agree : {false, true}) {
        click(overlay->emptyTrashButton());
        QMessageBox* question = overlay->purgeQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->isVisible());
        // The question is a window of its own, owned by the overlay's window.
        EXPECT_EQ(question->window(), question);
        EXPECT_EQ(question->parentWidget(), overlay->window());
        EXPECT_EQ(question->text(), QStringLiteral("Delete these items for good?"));
        EXPECT_TRUE(question->informativeText().startsWith(QStringLiteral("Only what this cleaning moved")));
        QAbstractButton* remove = nullptr;
        for (QAbstractButton* button : question->buttons())
            if (button->text() == QStringLiteral("Delete for good")) remove = button;
        ASSERT_NE(remove, nullptr);
        // The delete button is found by its text and must carry the destructive role.
        EXPECT_EQ(question->buttonRole(remove), QMessageBox::DestructiveRole);
        // A second press while it is open asks nothing new.
        overlay->emptyTrashButton()->click();
        // Pressing again while the question is open returns the same box and does not build a new
        // one.
        EXPECT_EQ(overlay->purgeQuestion(), question);
        if (agree)
            remove->click();
        else
            QTest::keyClick(question, Qt::Key_Escape);
        // The question goes away only after the event loop runs, so the test waits until
        // purgeQuestion returns null.
        EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->purgeQuestion() == nullptr; }, 30000));
        EXPECT_EQ(purge.count(), agree ? 1 : 0);
    }
}

TEST(CelebrationOverlay, NothingFreedShowsTheWarningSignAndNoFigure) {
    // One byte counts as freed; zero and a negative total count as nothing freed.
    for (const std::int64_t bytes : {std::int64_t(1), std::int64_t(0), std::int64_t(-5)}) {
        CelebrationOverlay overlay(celebration(bytes), Theme::violet());
        overlay.resize(1160, 760);
        overlay.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
        const bool freed = bytes >= 1;
        EXPECT_EQ(overlay.check()->isVisible(), freed) << bytes;
        EXPECT_EQ(overlay.figure()->isVisible(), freed) << bytes;
        EXPECT_EQ(overlay.caption()->isVisible(), freed) << bytes;
        EXPECT_EQ(overlay.sparkles()->isVisible(), freed) << bytes;
        EXPECT_TRUE(overlay.headlineLabel()->isVisible());
        EXPECT_TRUE(overlay.detailLabel()->isVisible());
        // A negative total shows as 0 on the figure.
        EXPECT_EQ(overlay.figure()->total(), std::max<std::int64_t>(0, bytes));
    }
}

TEST(CelebrationOverlay, CountUpStartsAfterAQuarterSecondAndEndsAt215) {
    const std::int64_t bytes = 2'000'000'000;
    struct Case {
        double at, low, high;
    };
    // The rows trace the count for 2 GB: 0 up to 0.25 s, up to a tenth of the total just after,
    // between half and nearly all at 1.2 s, exactly the total from 2.15 s, and held there
    // afterwards.
    for (const Case& c : std::vector<Case>{
             {0, 0, 0}, {0.25, 0, 0}, {0.3, 1, 2e8}, {1.2, 1e9, 1.99e9}, {2.15, 2e9, 2e9}, {9, 2e9, 2e9}}) {
        const double counted = CelebrationOverlay::countedAt(c.at, bytes);
        EXPECT_GE(counted, c.low) << c.at;
        EXPECT_LE(counted, c.high) << c.at;
    }
    // A zero total counts 0 at any time.
    EXPECT_EQ(CelebrationOverlay::countedAt(5, 0), 0);
}

TEST(CelebrationOverlay, ThirtyFailuresScrollInsideTheirPanel) {
    Celebration many = celebration(0);
    for (int i = 0; i < 30; ++i) many.failures.append(QStringLiteral("item %1.app: it is in use").arg(i));
    CelebrationOverlay overlay(many, Theme::violet());
    overlay.resize(1160, 760);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    // With 30 lines of failures the panel stays within its fixed height and width and scrolls.
    ASSERT_TRUE(overlay.failuresPanel()->isVisible());
    EXPECT_LE(overlay.failuresPanel()->height(), CelebrationOverlay::failuresHeight);
    EXPECT_LE(overlay.failuresPanel()->width(), CelebrationOverlay::failuresWidth);
    EXPECT_GT(overlay.failuresPanel()->verticalScrollBar()->maximum(), 0);
    // In place: the failures of an Undo replace the list, no second entrance.
    many.failures = QStringList{QStringLiteral("one.app: gone")};
    // Replacing the failures with one line through setCelebration leaves nothing to scroll.
    overlay.setCelebration(many);
    EXPECT_EQ(overlay.failuresPanel()->verticalScrollBar()->maximum(), 0);
}

// After an undo that follows many failures, the one line left shows whole,
// wrapped when long; ten thousand failures make no widget per line.
TEST(CelebrationOverlay, FailuresOfAnyNumberShowWhole) {
    Celebration many = celebration(0);
    for (int i = 0; i < 10'000; ++i)
        many.failures.append(QStringLiteral("copy %1.mov: It changed after the search.").arg(i));
    CelebrationOverlay overlay(many, Theme::violet());
    overlay.resize(1160, 760);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    QScrollArea* panel = overlay.failuresPanel();
    // With 10,000 lines, the content holds fewer than five child widgets, so the lines are drawn
    // and not made into one widget each.
    EXPECT_LT(panel->widget()->findChildren<QWidget*>().size(), 5);
    EXPECT_EQ(panel->height(), CelebrationOverlay::failuresHeight);
    // Scrolling to the end and repainting makes the panel draw its last lines.
    panel->verticalScrollBar()->setValue(panel->verticalScrollBar()->maximum());
    panel->viewport()->repaint();
    // The content is taller than 10,000 single-line heights, so every line has its own room.
    EXPECT_GT(panel->widget()->height(), 10'000 * QFontMetrics(Fonts::system(12)).height());

    // One line of about two hundred characters, long enough to wrap within the panel's width.
    const QString line = QStringLiteral("a copy with a long name.mov: ") +
        QStringLiteral("Another file now has its name in the folder it came from, so it stays in the Trash. ")
            .repeated(2);
    many.failures = QStringList{line};
    overlay.setCelebration(many);
    QApplication::processEvents();
    const int lineHeight = QFontMetrics(Fonts::system(12)).height();
    // The panel must then be at least its two margins plus two lines high, the wrapped line shown
    // whole and nothing to scroll.
    EXPECT_GE(panel->height(), 2 * FailureLines::margin + 2 * lineHeight);
    EXPECT_EQ(panel->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(panel->widget()->height(), panel->viewport()->height());
}

// The failures' panel lets what lies beneath show through, before and
// after a scroll: nothing in it is filled solid, so no old picture stays.
TEST(CelebrationOverlay, TheFailuresPanelIsSeeThrough) {
    Celebration many = celebration(0);
    for (int i = 0; i < 30; ++i) many.failures.append(QStringLiteral("item %1.app: it is in use").arg(i));
    CelebrationOverlay overlay(many, Theme::violet());
    overlay.resize(1160, 760);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    QScrollArea* panel = overlay.failuresPanel();
    // Checked at the top and after scrolling by 40, when what was drawn before could otherwise
    // stay.
    for (int scrolled : {0, 40}) {
        panel->verticalScrollBar()->setValue(scrolled);
        QImage picture(panel->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        // Renders the viewport with its children into a transparent image, so only what the panel
        // itself draws has any alpha.
        panel->viewport()->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // Between the lines, at the panel's left edge: the panel's shade alone.
        const QRgb between = picture.pixel(4, picture.height() / 2);
        // A pixel at the left edge halfway down must stay less than half opaque, the panel's shade
        // alone.
        EXPECT_LT(qAlpha(between), 128) << scrolled;
        EXPECT_FALSE(panel->widget()->autoFillBackground());
    }
}

// Many failures scroll with the glass scroll bar, inside the panel: the
// panel's shade lies under the bar's empty track as beside the lines.
TEST(CelebrationOverlay, FailuresScrollWithTheGlassScrollBarInsideThePanel) {
    Celebration many = celebration(0);
    for (int i = 0; i < 30; ++i) many.failures.append(QStringLiteral("item %1.app: it is in use").arg(i));
    CelebrationOverlay overlay(many, Theme::violet());
    overlay.resize(1160, 760);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    QScrollArea* panel = overlay.failuresPanel();
    QScrollBar* bar = panel->verticalScrollBar();
    test::expectGlassScrollBar(*bar);
    QImage picture(panel->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    panel->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Sampled three quarters of the way down the bar, below its handle, where only the empty track
    // lies.
    const int y = bar->geometry().top() + bar->height() * 3 / 4; // below the handle, which is at the top
    const QColor under = picture.pixelColor(bar->geometry().center().x(), y);
    const QColor beside = picture.pixelColor(panel->viewport()->geometry().right() - 4, y);
    EXPECT_GT(beside.alpha(), 0);
    // The colour under the track must match the one beside it, so the track itself adds no fill
    // over the panel's shade.
    EXPECT_EQ(under.name(QColor::HexArgb), beside.name(QColor::HexArgb));
}

TEST(CleaningOverlay, TextsAndBarFollowTheShow) {
    CleaningShow show;
    show.title = QStringLiteral("Uninstalling…");
    CleaningOverlay overlay(Theme::violet(), show);
    overlay.resize(1160, 760);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    EXPECT_EQ(overlay.titleLabel()->text(), show.title);
    // An empty status keeps its line.
    EXPECT_GT(overlay.statusLine()->height(), 0);
    EXPECT_EQ(overlay.statusLine()->shownText(), QString());
    // The vortex covers the whole overlay.
    EXPECT_EQ(overlay.vortex()->geometry(), overlay.rect());
    EXPECT_EQ(overlay.progressBar()->width(), CleaningOverlay::progressWidth);
    // The texts stand in the lower part, 54 above the bottom.
    EXPECT_GT(overlay.titleLabel()->y(), overlay.height() / 2);
    // The progress bar ends more than 50 above the overlay's bottom edge.
    EXPECT_LT(overlay.progressBar()->geometry().bottom(), overlay.height() - 50);

    // A status of over 200 characters, too long for the status width.
    show.status = QStringLiteral("A very long name ") + QString(200, QLatin1Char('x')) + QStringLiteral(" end.app");
    show.progress = 0.5;
    overlay.setCleaningShow(show);
    overlay.layout()->activate();
    EXPECT_EQ(overlay.progressBar()->value(), 0.5);
    EXPECT_LE(overlay.statusLine()->width(), CleaningOverlay::statusWidth);
    const QString shown = overlay.statusLine()->shownText();
    // The status is shortened in the middle: its start and end stay, with an ellipsis between
    // them.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("A very")) && shown.endsWith(QStringLiteral("end.app")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

// Offscreen pictures of both overlays at set moments: right away and once
// their animations have moved on. They must show something, not a flat dim.
TEST(OverlayPictures, ShowSomethingRightAwayAndLater) {
    CleaningShow show;
    show.title = QStringLiteral("Uninstalling…");
    show.status = QStringLiteral("Example.app");
    // Six items give the cleaning overlay something to draw besides its background.
    for (int i = 0; i < 6; ++i)
        show.items.push_back({std::to_string(i), QStringLiteral("App %1").arg(i),
                              Symbols::icon(QStringLiteral("shippingbox.fill"), Qt::white)});
    CleaningOverlay cleaning(Theme::violet(), show);
    cleaning.resize(1160, 760);
    cleaning.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cleaning));
    EXPECT_TRUE(showsSomething(cleaning.grab().toImage()));
    // Consuming three of the items starts an animation, so the test waits for a picture that
    // differs from the one just taken.
    show.consumed = 3;
    cleaning.setCleaningShow(show);
    const QImage before = cleaning.grab().toImage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleaning.grab().toImage() != before; }, 30000));
    EXPECT_TRUE(showsSomething(cleaning.grab().toImage()));

    CelebrationOverlay celebrating(celebration(7'400'000'000), Theme::mint());
    celebrating.resize(1160, 760);
    celebrating.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&celebrating));
    EXPECT_TRUE(showsSomething(celebrating.grab().toImage()));
    // Half-way through the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return celebrating.figure()->value() > 3.7e9; }, 30000));
    const QImage counting = celebrating.grab().toImage();
    EXPECT_TRUE(showsSomething(counting));
    // When this environment variable names a folder, both pictures are saved there as PNG files to
    // look at by eye.
    if (const char* folder = std::getenv("BRIGHTNOOK_SAVE_PICTURES")) {
        cleaning.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/cleaning.png"));
        counting.save(QString::fromLocal8Bit(folder) + QStringLiteral("/celebration.png"));
    }
}

} // namespace
} // namespace brightnook

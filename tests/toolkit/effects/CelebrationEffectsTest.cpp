/*
 * Checks the celebration effects (the sparkle burst, the drawn check mark, the counting byte
 * figure and the fixed-width digit cells) mostly through static functions that map a time to a
 * pose or state and are compared with values worked out by hand. The widget tests give each effect
 * a clock that returns a local `now`, so the test decides what time each frame sees, and then wait
 * with QTest::qWaitFor for the effect's own timer. lightIn turns a painted image into one number,
 * so that grabs at different times can be compared.
 */
#include "app/toolkit/effects/CountingBytes.h"
#include "app/toolkit/effects/DrawnCheck.h"
#include "app/toolkit/effects/SparkleBurst.h"
#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Format.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace brightnook {
namespace {

constexpr double pi = std::numbers::pi;
// Shared window size for the pose tests; the burst centre used below is half its width and 0.42 of
// its height, (580, 319.2).
const QSizeF window(1160, 760);

// Converts first so that qAlpha reads real alpha whatever the source format. It sums alpha and
// divides by 255, so a fully opaque pixel counts as 1: 100 opaque pixels give 100.
double lightIn(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) sum += qAlpha(argb.pixel(x, y));
    return sum / 255;
}

// --- sparkle burst ------------------------------------------------------------------------

TEST(SparkleBurstTest, PieceFliesOutFallsAndFades) {
    // Flies straight right; launched at 1000 px/s, lives 2 s.
    const SparkleBurst::Piece piece{0, 1000, 2, 10, 0, 0, 1, true};
    const QPointF c(580, 0.42 * 760);
    struct Case {
        double t, x, y, opacity;
    };
    // Expected sideways travel is 1000·(1 − e^(−2.4t))/2.4, which nears 416.7 px. At t = 0.5 the
    // exponent is −1.2, and at t = 1.9 it is −4.56.
    const double d05 = 1000 * (1 - std::exp(-1.2)) / 2.4, d19 = 1000 * (1 - std::exp(-4.56)) / 2.4;
    // The drop is 170·t², which is 42.5 px at t = 0.5. The twinkle is sin(12t), so sin(6.0) and
    // sin(22.8) appear here. The fade at 1.9 s, which is 95 % of a 2 s life, is (1 − 0.95)/0.45 =
    // 0.1/0.9.
    const Case cases[] = {
        {0, c.x(), c.y(), 0.65}, // at the centre, full strength times its twinkle
        {0.5, c.x() + d05, c.y() + 170 * 0.25, 0.65 + 0.35 * std::sin(6.0)},
        {1.9, c.x() + d19, c.y() + 170 * 1.9 * 1.9, (0.1 / 0.9) * (0.65 + 0.35 * std::sin(22.8))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.t);
        const auto pose = SparkleBurst::pose(piece, k.t, window);
        ASSERT_TRUE(pose);
        EXPECT_NEAR(pose->position.x(), k.x, 1e-9);
        EXPECT_NEAR(pose->position.y(), k.y, 1e-9);
        EXPECT_NEAR(pose->opacity, k.opacity, 1e-9);
    }
    // At t equal to its life, the piece has no pose at all.
    EXPECT_FALSE(SparkleBurst::pose(piece, 2.0, window));

    // Full strength (apart from its twinkle) until 55 % of its life, half at 77.5 %.
    const auto twinkle = [](double t) { return 0.65 + 0.35 * std::sin(12 * t); };
    EXPECT_NEAR(SparkleBurst::pose(piece, 1.1, window)->opacity, twinkle(1.1), 1e-9);
    EXPECT_NEAR(SparkleBurst::pose(piece, 1.55, window)->opacity, 0.5 * twinkle(1.55), 1e-9);
}

TEST(SparkleBurstTest, StripsTurnAndFlip) {
    // An angle of π/2 points straight down, so x stays at the centre. The expected rotation at t =
    // 0.5 is 2·0.5 + 0.3 = 1.3.
    const SparkleBurst::Piece strip{pi / 2, 500, 3, 8, 2, 0.3, 0, false};
    const auto pose = SparkleBurst::pose(strip, 0.5, window);
    ASSERT_TRUE(pose);
    EXPECT_NEAR(pose->rotation, 2 * 0.5 + 0.3, 1e-12);
    // The strip narrows as it flips: its width is size·|cos(0.3 + 0.7·2·0.5)| + 1, and the + 1
    // keeps it from vanishing edge-on.
    EXPECT_NEAR(pose->strip.width(), 8 * std::abs(std::cos(0.3 + 0.7 * 2 * 0.5)) + 1, 1e-12);
    EXPECT_NEAR(pose->strip.height(), 1.4 * 8, 1e-12);
    EXPECT_NEAR(pose->position.x(), 580, 1e-9); // straight down
}

TEST(SparkleBurstTest, FlashAndGlitterKeepTheirTimes) {
    // The flash starts at radius 120 and full strength, reaches 345 at 0.25 s, and is gone by 0.5
    // s.
    const auto first = SparkleBurst::flash(0, window);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->radius, 120);
    EXPECT_EQ(first->strength, 1);
    EXPECT_NEAR(SparkleBurst::flash(0.25, window)->radius, 345, 1e-9);
    EXPECT_FALSE(SparkleBurst::flash(0.5, window));

    struct Case {
        double t, fade;
    };
    // These cases fit a linear rise from 0.7 s to 1.9 s: (1.18 − 0.7)/1.2 = 0.4.
    for (const Case c : {Case{0, 0}, Case{0.7, 0}, Case{1.18, 0.4}, Case{1.9, 1}, Case{60, 1}})
        EXPECT_NEAR(SparkleBurst::glitterFade(c.t), c.fade, 1e-9) << c.t;

    // The flake has no pose at 0.5 s, before the glitter shows, but has one at 1.9 s.
    const SparkleBurst::Flake flake{0.25, 0.1, 0.5, 4, 0, 2};
    EXPECT_FALSE(SparkleBurst::pose(flake, 0.5, window));
    const auto pose = SparkleBurst::pose(flake, 1.9, window);
    ASSERT_TRUE(pose);
    const double s = std::sin(5.7);
    EXPECT_NEAR(pose->position.x(), 1160 * (0.25 + 0.02 * std::sin(1.52)), 1e-9);
    // The fall covers 800 px, which is 760 plus 20 on each side, and 0.69 is the fraction of that
    // span reached at 1.9 s.
    EXPECT_NEAR(pose->position.y(), 800 * (0.69) - 20, 1e-9);
    EXPECT_NEAR(pose->radius, 4 * (0.6 + 0.5 * (0.5 + 0.5 * s)), 1e-9);
    EXPECT_NEAR(pose->opacity, 0.55 * (0.5 + 0.5 * s), 1e-9);
    // The fall wraps: from 20 px above the top to 20 px below the bottom.
    EXPECT_NEAR(SparkleBurst::pose(flake, 6.9, window)->position.y(), 800 * 0.19 - 20, 1e-9);
}

TEST(SparkleBurstTest, RandomLayoutStaysInItsRanges) {
    // A fixed seed makes the layout repeatable.
    QRandomGenerator random(7);
    const auto pieces = SparkleBurst::randomPieces(random);
    const auto flakes = SparkleBurst::randomFlakes(random);
    ASSERT_EQ(pieces.size(), 300u);
    ASSERT_EQ(flakes.size(), 46u);
    int stars = 0;
    for (const auto& p : pieces) {
        EXPECT_TRUE(p.angle >= 0 && p.angle < 2 * pi && p.speed >= 240 && p.speed <= 1050 && p.life >= 1.4 &&
                    p.life <= 3.2 && p.size >= 3 && p.size <= 11 && p.spin >= -9 && p.spin <= 9 && p.colour >= 0 &&
                    p.colour <= 3);
        stars += p.isStar;
    }
    // With 55 % stars, about 165 are expected; the bounds leave room for chance.
    EXPECT_GT(stars, 120); // 55 % of 300, give or take
    EXPECT_LT(stars, 210);
    for (const auto& f : flakes)
        EXPECT_TRUE(f.x >= 0 && f.x <= 1 && f.speed >= 0.05 && f.speed <= 0.13 && f.size >= 2.5 && f.size <= 7 &&
                    f.colour >= 0 && f.colour <= 3);
    // All gone after 3.2 s; the glitter goes on.
    for (const auto& p : pieces) EXPECT_FALSE(SparkleBurst::pose(p, 3.2, window));
}

TEST(SparkleBurstTest, GrabsAtSetTimesHoldLight) {
    double now = 100;
    SparkleBurst burst;
    burst.setClock([&] { return now; });
    burst.setTheme(Theme::mint());
    burst.resize(580, 380);
    burst.show();
    // Each grab must hold light and differ from the one before, so the picture still changes at 10
    // s, long after the pieces are gone.
    double previous = -1;
    for (double t : {0.0, 0.3, 1.0, 2.5, 10.0}) {
        SCOPED_TRACE(t);
        QImage image(burst.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SparkleBurst::paint(painter, QSizeF(burst.size()), t, burst.theme(), burst.pieces(), burst.flakes());
        painter.end();
        const double light = lightIn(image);
        EXPECT_GT(light, 20);
        EXPECT_NE(light, previous);
        previous = light;
    }
}

// After the burst a frame repaints only where the glitter was and is: the
// picture changes nowhere else, and that is a small part of the window.
TEST(SparkleBurstTest, AfterTheBurstOnlyTheGlitterIsRepainted) {
    QRandomGenerator random(7);
    const auto pieces = SparkleBurst::randomPieces(random);
    const auto flakes = SparkleBurst::randomFlakes(random);
    const auto picture = [&](double t) {
        QImage image(window.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SparkleBurst::paint(painter, window, t, Theme::violet(), pieces, flakes);
        return image;
    };
    // Three times after the burst ends, each compared with the picture one 30 fps frame later.
    for (double from : {SparkleBurst::burstEnd, 7.0, 40.0}) {
        const double to = from + 1.0 / 30;
        const QRegion damage = SparkleBurst::glitterDamage(flakes, from, to, window);
        const QImage before = picture(from), after = picture(to);
        int changed = 0, outside = 0;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y)) {
                    ++changed;
                    // A changed pixel outside the damage would stay stale on screen if only the
                    // damage were repainted.
                    outside += !damage.contains(QPoint(x, y));
                }
        EXPECT_GT(changed, 0) << from;
        EXPECT_EQ(outside, 0) << from;
        qint64 area = 0;
        for (const QRect& part : damage) area += qint64(part.width()) * part.height();
        // A tenth of 1160 × 760 is 88,160 px.
        EXPECT_LT(area, qint64(window.width() * window.height()) / 10) << from;
    }
}

// The burst, the vortex and the orbits stand still with the aurora: in a
// window that is not the active one, and with less motion asked for. The
// effect is a child of the window, as in the app.
TEST(SparkleBurstTest, PausesWhileItsWindowIsInactiveOrMotionIsReduced) {
    QWidget window;
    // Parented to the window, so the window deletes it.
    auto* burst = new SparkleBurst(&window);
    burst->setReduceMotion(false);
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "the platform gives no active window";
    // Motion starts on the window's activation, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return burst->isMoving(); }, 10000));

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !burst->isMoving(); }, 10000));

    other.hide();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return burst->isMoving(); }, 10000));
    burst->setReduceMotion(true);
    // Reduced motion stops the effect at once, so no wait is needed here.
    EXPECT_FALSE(burst->isMoving());
}

// --- drawn check --------------------------------------------------------------------------

TEST(DrawnCheckTest, RingThenTickThenSettles) {
    struct Case {
        double t;
        double circle, tick;
    };
    // The ring eases out over 0.5 s, so at 0.25 s its input is 0.5 and at 0.38 s it is 0.76. The
    // tick runs from 0.38 s to 0.68 s, so at 0.5 s its input is 0.12/0.3 = 0.4.
    const Case cases[] = {
        {0, 0, 0},
        {0.25, ease(Ease::easeOut, 0.5), 0},
        {0.38, ease(Ease::easeOut, 0.76), 0},
        {0.5, 1, ease(Ease::easeOut, 0.4)},
        {0.68, 1, 1},
        {3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const auto state = DrawnCheck::state(c.t);
        EXPECT_NEAR(state.circle, c.circle, 1e-9);
        EXPECT_NEAR(state.tick, c.tick, 1e-9);
    }
    // The pop starts at a scale of 0.6, rises past 1.02, and by 5 s is within 0.001 of 1.
    EXPECT_EQ(DrawnCheck::state(0).pop, 0.6);
    // The pop overshoots a little, then rests at 1.
    double highest = 0;
    for (double t = 0; t < 1; t += 0.01) highest = std::max(highest, DrawnCheck::state(t).pop);
    EXPECT_GT(highest, 1.02);
    EXPECT_NEAR(DrawnCheck::state(5).pop, 1, 1e-3);
}

TEST(DrawnCheckTest, TickPathInItsSquare) {
    // The square spans 26 to 78 with side 52. The tick starts at the left edge 0.54 of the way
    // down (54.08), bends at 0.36 across and 0.9 down (44.72, 72.8), and ends at the right edge
    // 0.12 down (32.24).
    const QPainterPath path = DrawnCheck::checkPath(QRectF(26, 26, 52, 52));
    ASSERT_EQ(path.elementCount(), 3);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(26, 52 + 0.04 * 52));
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(26 + 0.36 * 52, 78 - 0.1 * 52));
    EXPECT_EQ(QPointF(path.elementAt(2)), QPointF(78, 26 + 0.12 * 52));
}

TEST(DrawnCheckTest, DrawsItselfWhenShown) {
    double now = 50;
    DrawnCheck check;
    // The clock is set before show(), so the animation counts from now = 50.
    check.setClock([&] { return now; });
    check.setTheme(Theme::mint());
    check.resize(check.sizeHint());
    EXPECT_EQ(check.currentState().circle, 0);
    check.show();
    EXPECT_TRUE(check.isAnimating());
    const auto grab = [&] {
        QImage image(check.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        check.render(&image);
        return image;
    };
    const double early = lightIn(grab());
    now += 0.3;
    const double middle = lightIn(grab());
    now += 2;
    const QImage done = grab();
    EXPECT_EQ(check.currentState().tick, 1);
    EXPECT_LT(early, middle);
    EXPECT_LT(middle, lightIn(done));
    // The white tick crosses the middle of the box.
    const QColor mark = done.pixelColor(done.rect().center() + QPoint(8, 2));
    EXPECT_GT(mark.red(), 200);
    EXPECT_GT(mark.blue(), 200);
    // Standing still it lays down a kept picture, of the theme of the moment.
    EXPECT_EQ(grab(), done);
    check.setTheme(Theme::violet());
    EXPECT_NE(grab(), done);
}

// --- counting figure ----------------------------------------------------------------------

TEST(CountingBytesTest, CountsInTheFinalUnitAndEndsOnTheFinalText) {
    // The C locale makes the decimal point '.', so the text "1.3" below holds.
    const QLocale c(QLocale::C);
    const std::int64_t total = 2'400'000'000;
    const Format::ByteReading reading = Format::reading(total, c);
    struct Case {
        double value;
        QString text;
    };
    // A negative value shows as zero, and any value at or above the total shows the final text.
    const Case cases[] = {
        {0, reading.numberFor(0, c)},
        {-5, reading.numberFor(0, c)},
        {1'300'000'000, reading.numberFor(1'300'000'000, c)},
        {double(total), reading.number},
        {double(total) * 2, reading.number},
    };
    for (const Case& k : cases) EXPECT_EQ(CountingBytes::numberText(k.value, total, c), k.text) << k.value;
    EXPECT_EQ(CountingBytes::numberText(1'300'000'000, total, c), QStringLiteral("1.3"));
    // Below 1 KB the count has no decimals.
    EXPECT_EQ(Format::reading(512, c).decimals, 0);
    EXPECT_EQ(CountingBytes::numberText(200.6, 512, c), Format::reading(512, c).numberFor(200.6, c));
    EXPECT_FALSE(CountingBytes::numberText(200.6, 512, c).contains(QLatin1Char('.')));
}

TEST(CountingBytesTest, KeepsItsWidthWhileCounting) {
    double now = 1;
    CountingBytes figure;
    figure.setClock([&] { return now; });
    QFont font = figure.font();
    font.setPixelSize(40);
    figure.setFont(font);
    figure.setTotal(8'800'000'000);
    EXPECT_EQ(figure.accessibleName(), Format::bytes(8'800'000'000));
    // The hint taken at the full total must hold for every value counted, so the figure never
    // changes width while counting.
    const QSize size = figure.sizeHint();
    figure.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (double fraction : {0.0, 0.3, 0.77, 1.0}) {
        figure.setValue(8'800'000'000 * fraction);
        EXPECT_EQ(figure.sizeHint(), size);
        image.fill(Qt::transparent);
        figure.render(&image);
        EXPECT_GT(lightIn(image), 30) << fraction;
    }

    // Counting by itself: the frames carry the value to its target and stop.
    figure.setValue(0);
    // Counts to the target over 1 s from now = 1: at 1.5 s the count is partway, and by 2.5 s it
    // has stopped on the target.
    figure.countTo(8'800'000'000, 1.0);
    EXPECT_TRUE(figure.isCounting());
    now = 1.5;
    ASSERT_TRUE(QTest::qWaitFor([&] { return figure.value() > 0; }, 10000));
    EXPECT_LT(figure.value(), 8'800'000'000);
    now = 2.5;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !figure.isCounting(); }, 10000));
    EXPECT_EQ(figure.value(), 8'800'000'000);
    EXPECT_EQ(figure.numberText(), Format::reading(8'800'000'000).number);
}

TEST(DigitCellsTest, EveryDigitTakesOneCell) {
    QFont font = QFont();
    font.setPixelSize(30);
    const qreal cell = DigitCells::cellWidth(font);
    EXPECT_GT(cell, 0);
    EXPECT_DOUBLE_EQ(DigitCells::width(font, QStringLiteral("111")), 3 * cell);
    // Wide and narrow digits alike take exactly one cell each.
    EXPECT_DOUBLE_EQ(DigitCells::width(font, QStringLiteral("808")), 3 * cell);
    // "1.5" gives four edges: the '.' keeps its own advance between two cells of digit width.
    const auto edges = DigitCells::edges(font, QStringLiteral("1.5"));
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_DOUBLE_EQ(edges[1], cell);
    EXPECT_DOUBLE_EQ(edges[3] - edges[2], cell);
    EXPECT_DOUBLE_EQ(edges[2] - edges[1], QFontMetricsF(font).horizontalAdvance(QLatin1Char('.')));
    // A narrow digit sits in the middle of its cell.
    const auto glyphs = DigitCells::glyphs(font, QStringLiteral("1"));
    ASSERT_EQ(glyphs.size(), 1u);
    // The narrow '1' is offset by half the space it leaves in its cell.
    EXPECT_NEAR(glyphs[0].x, (cell - QFontMetricsF(font).horizontalAdvance(QLatin1Char('1'))) / 2, 1e-9);
}

} // namespace
} // namespace brightnook

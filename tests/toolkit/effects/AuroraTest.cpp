#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/look/Theme.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace brightnook {
namespace {

TEST(AuroraTest, MeshPointsFollowTheirWaves) {
    struct Case {
        double t;
        int index;
        double x, y;
    };
    const double s04 = std::sin(0.4);
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 1, 0.5 + 0.12 * s04, 0}, // ≈ 0.5467
        {0, 2, 1, 0},
        {0, 3, 0, 0.5 + 0.14 * std::sin(1.9)},
        {0, 4, 0.5 + 0.2 * std::sin(2.7), 0.5 + 0.2 * std::sin(4.1)},
        {0, 5, 1, 0.5 + 0.14 * std::sin(3.3)},
        {0, 6, 0, 1},
        {0, 7, 0.5 + 0.12 * std::sin(5.2), 1},
        {0, 8, 1, 1},
        {100, 1, 0.5 + 0.12 * std::sin(17.4), 0},
        {100, 4, 0.5 + 0.2 * std::sin(15.7), 0.5 + 0.2 * std::sin(15.1)},
    };
    for (const Case& c : cases) {
        const QPointF p = AuroraBackground::points(c.t)[c.index];
        EXPECT_NEAR(p.x(), c.x, 1e-6) << "t=" << c.t << " point " << c.index;
        EXPECT_NEAR(p.y(), c.y, 1e-6) << "t=" << c.t << " point " << c.index;
    }
    EXPECT_NEAR(AuroraBackground::points(0)[1].x(), 0.5467, 1e-4);
}

// The picture passes through its nine colours at the nine moving points, and
// is darkened by black at 0.1 at the top to 0.2 at the bottom.
TEST(AuroraTest, MeshPassesThroughItsColoursAtItsPoints) {
    std::array<QColor, 9> colours;
    for (int i = 0; i < 9; ++i) colours[i] = QColor::fromHsv(i * 40, 200, 250);
    for (double t : {0.0, 37.0, 1234.5}) {
        const QSize size(201, 151);
        const QImage image = AuroraBackground::renderMesh(colours, t, size);
        ASSERT_EQ(image.size(), size);
        const auto points = AuroraBackground::points(t);
        for (int i = 0; i < 9; ++i) {
            const int x = int(std::lround(points[i].x() * (size.width() - 1)));
            const int y = int(std::lround(points[i].y() * (size.height() - 1)));
            const double keep = 1.0 - (0.1 + 0.1 * double(y) / (size.height() - 1));
            const QColor got = image.pixelColor(x, y);
            // One pixel of rounding in the point's position moves the colour a little.
            EXPECT_NEAR(got.red(), colours[i].red() * keep, 8) << "t=" << t << " point " << i;
            EXPECT_NEAR(got.green(), colours[i].green() * keep, 8) << "t=" << t << " point " << i;
            EXPECT_NEAR(got.blue(), colours[i].blue() * keep, 8) << "t=" << t << " point " << i;
        }
    }
}

// A dark palette changes by a fraction of a level over many pixels: painted
// in whole levels it shows bands. The dither keeps each level's fraction:
// over every 8 × 8 block the painted levels average to the field's own.
TEST(AuroraTest, DarkGradientsKeepTheirFractionOfALevel) {
    const std::array<QColor, 9> dark{QColor(12, 8, 30),  QColor(30, 14, 52), QColor(8, 20, 40),
                                     QColor(26, 10, 34), QColor(44, 18, 60), QColor(14, 26, 48),
                                     QColor(6, 6, 20),   QColor(36, 12, 40), QColor(20, 30, 56)};
    const QSize size(320, 240);
    const double t = 321.0;
    QImage painted(size, QImage::Format_RGB32);
    painted.fill(Qt::black);
    {
        QPainter painter(&painted);
        AuroraBackground::paintFrame(painter, QRectF(QPointF(0, 0), size), dark, t);
    }
    double worst = 0, total = 0;
    int blocks = 0;
    for (int by = 0; by + 8 <= size.height(); by += 8)
        for (int bx = 0; bx + 8 <= size.width(); bx += 8) {
            double got[3] = {0, 0, 0}, want[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const QRgb pixel = painted.pixel(x, y);
                    got[0] += qRed(pixel);
                    got[1] += qGreen(pixel);
                    got[2] += qBlue(pixel);
                    const auto exact = AuroraBackground::colourAt(
                        dark, t, QPointF((x + 0.5) / size.width(), (y + 0.5) / size.height()));
                    for (int c = 0; c < 3; ++c) want[c] += exact[std::size_t(c)] * 255.0;
                }
            for (int c = 0; c < 3; ++c) {
                const double error = std::abs(got[c] - want[c]) / 64;
                worst = std::max(worst, error);
                total += error;
            }
            ++blocks;
        }
    // Whole levels scaled up from whole-level samples miss by most of a
    // level on average and by over two at worst.
    EXPECT_LT(total / (3 * blocks), 0.1);
    EXPECT_LT(worst, 0.75);
}

TEST(AuroraTest, TinyAndEmptySizesDoNotFail) {
    std::array<QColor, 9> colours;
    colours.fill(Qt::white);
    EXPECT_TRUE(AuroraBackground::renderMesh(colours, 0, QSize(0, 10)).isNull());
    EXPECT_EQ(AuroraBackground::renderMesh(colours, 0, QSize(1, 1)).size(), QSize(1, 1));
    EXPECT_TRUE(AuroraBackground::renderFrame(colours, 0, QSize(10, 0)).isNull());
    for (const QSize size : {QSize(1, 1), QSize(3, 2), QSize(13, 7)}) {
        const QImage frame = AuroraBackground::renderFrame(colours, 0, size);
        ASSERT_EQ(frame.size(), size);
        // White darkened by 0.1 to 0.2: never black, never white.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                EXPECT_GT(qRed(frame.pixel(x, y)), 190);
                EXPECT_LT(qRed(frame.pixel(x, y)), 235);
            }
    }
}

// The aurora as the window has it: a child widget, which hears of the
// window's activation through WindowActivate and WindowDeactivate only.
class AuroraClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        aurora.setClock([this] { return now; });
        window.resize(300, 200);
        aurora.resize(300, 200);
        window.show();
        window.activateWindow();
        now = 1000;
    }
    // Waits until the frame timer has put the picture of `time` on screen.
    bool frameShows(double time) {
        return QTest::qWaitFor([&] { return aurora.frameTime() == time; }, 30000);
    }
    // Waits until the frame timer has stopped by itself.
    bool timerStops() {
        return QTest::qWaitFor([&] { return !aurora.isTicking(); }, 30000);
    }
    // Runs the events that are due; a stopped timer brings no frame with them.
    static void runDueEvents() { QCoreApplication::processEvents(); }

    double now = 1000;
    QWidget window;
    AuroraBackground& aurora = *new AuroraBackground(&window);
};

TEST_F(AuroraClockTest, StillWhileMotionIsReducedOrTheWindowIsInactive) {
    if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "the platform gives no active window";
    // Moving from launch on, with no change of palette to start the timer.
    EXPECT_TRUE(aurora.isTicking());
    EXPECT_EQ(aurora.frameInterval(), AuroraBackground::driftInterval);
    now = 1001;
    EXPECT_TRUE(frameShows(1001));
    EXPECT_FALSE(aurora.isPaused());
    EXPECT_DOUBLE_EQ(aurora.frameTime(), 1001);

    aurora.setReduceMotion(true);
    EXPECT_TRUE(aurora.isPaused());
    now = 1005;
    runDueEvents();
    EXPECT_DOUBLE_EQ(aurora.frameTime(), 1001);
    EXPECT_FALSE(aurora.isTicking());

    // Back to motion: the picture jumps to the current time.
    aurora.setReduceMotion(false);
    EXPECT_DOUBLE_EQ(aurora.frameTime(), 1005);

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(aurora.isPaused());
    now = 1010;
    runDueEvents();
    EXPECT_DOUBLE_EQ(aurora.frameTime(), 1005);
    EXPECT_FALSE(aurora.isTicking());

    other.hide();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_DOUBLE_EQ(aurora.frameTime(), 1010);
    EXPECT_TRUE(aurora.isTicking());
    now = 1011;
    EXPECT_TRUE(frameShows(1011));
}

TEST_F(AuroraClockTest, PaletteChangeGlidesEvenWithReducedMotion) {
    aurora.setReduceMotion(true);
    aurora.setTheme(Theme::mint());
    EXPECT_EQ(aurora.theme(), Theme::mint());
    // The glide keeps the timer going although the picture stands still,
    // at the quicker rate of a change of palette.
    EXPECT_TRUE(aurora.isTicking());
    EXPECT_EQ(aurora.frameInterval(), AuroraBackground::glideInterval);
    const auto start = aurora.colours(now);
    EXPECT_EQ(start[4], Theme::violet().mesh[4]);
    const auto midway = aurora.colours(now + 0.4);
    EXPECT_NE(midway[4], Theme::violet().mesh[4]);
    EXPECT_NE(midway[4], Theme::mint().mesh[4]);
    // A critically damped spring of response 1.6 s settles within a few seconds, without overshoot.
    EXPECT_EQ(aurora.colours(now + 10)[4].rgb(), Theme::mint().mesh[4].rgb());
    now += 10;
    EXPECT_TRUE(timerStops());
    EXPECT_FALSE(aurora.isTicking());

    // Cut short, a new glide starts from what is on screen.
    aurora.setTheme(Theme::ocean());
    now += 0.3;
    const QColor between = aurora.colours(now)[0];
    aurora.setTheme(Theme::amber());
    EXPECT_EQ(aurora.colours(now)[0].rgb(), between.rgb());
}

} // namespace
} // namespace brightnook

namespace brightnook {
namespace {

TEST(AuroraTest, ReducedMotionFollowsTheDesktopSetting) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    struct Case {
        const char* file;
        const char* content;
        bool reduces;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n", true},
        {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n", true},
        {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=true\n", false},
        {"gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n", false},
        {"kdeglobals", "[KDE]\nAnimationDurationFactor=0\n", true},
        {"kdeglobals", "[KDE]\nAnimationDurationFactor=0.5\n", false},
    };
    for (const Case& c : cases) {
        QDir(config + QStringLiteral("/gtk-3.0")).removeRecursively();
        QFile::remove(config + QStringLiteral("/kdeglobals"));
        if (c.file) test::writeFile((config + QLatin1Char('/') + QLatin1String(c.file)).toStdString(), c.content);
        EXPECT_EQ(AuroraBackground::systemReducesMotion(), c.reduces) << (c.content ? c.content : "nothing");
    }
    QDir(config + QStringLiteral("/gtk-3.0")).removeRecursively();
    QFile::remove(config + QStringLiteral("/kdeglobals"));
}

} // namespace
} // namespace brightnook

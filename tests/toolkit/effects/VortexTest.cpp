#include "app/toolkit/effects/LightStrokes.h"
#include "app/toolkit/effects/Shockwave.h"
#include "app/toolkit/effects/Vortex.h"
#include "app/toolkit/look/Theme.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace brightnook {
namespace {

constexpr double pi = std::numbers::pi;

CleaningShow showOf(int items, int consumed = 0, bool finale = false) {
    CleaningShow show;
    for (int i = 0; i < items; ++i) {
        QPixmap pixmap(32, 32);
        pixmap.fill(QColor::fromHsv(i * 30 % 360, 200, 230));
        show.items.push_back({std::to_string(i), QString::number(i), QIcon(pixmap)});
    }
    show.consumed = consumed;
    show.isFinale = finale;
    return show;
}

// The sum of the grey levels of a picture over black.
double brightnessIn(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) sum += qGray(rgb.pixel(x, y));
    return sum / 255;
}

TEST(VortexGeometryTest, KickSwellsAndFades) {
    struct Case {
        double d, kick, tolerance;
    };
    const Case cases[] = {
        {-1, 0, 0},
        {0, 0, 0},
        {0.07, 0.6404, 5e-4}, // about its peak
        {0.5, std::exp(-2.25) * (1 - std::exp(-15)), 1e-12},
        {1.0, std::exp(-4.5) * (1 - std::exp(-30)), 1e-12},
    };
    for (const Case& c : cases) EXPECT_NEAR(VortexState::kick(c.d), c.kick, c.tolerance) << c.d;
    double peak = 0, at = 0;
    for (double d = 0; d < 0.3; d += 0.001)
        if (VortexState::kick(d) > peak) peak = VortexState::kick(d), at = d;
    EXPECT_NEAR(peak, 0.64, 0.01);
    EXPECT_NEAR(at, 0.07, 0.01);
    EXPECT_LT(VortexState::kick(1.05), 0.01);
}

TEST(VortexGeometryTest, FrontRunsOutFastAndFades) {
    Shockwave wave;
    wave.start = 10;
    const double core = 40, reach = 400;
    EXPECT_FALSE(wave.front(10, core, reach));
    EXPECT_FALSE(wave.front(10 + 1.36, core, reach));
    EXPECT_FALSE(wave.front(9, core, reach));
    const auto half = wave.front(10 + 0.675, core, reach);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->progress, 0.5, 1e-12);
    EXPECT_NEAR(half->radius, core + 500 * (1 - std::pow(0.5, 2.6)), 1e-9);
    EXPECT_NEAR(half->width, 30 + 100, 1e-9);
    EXPECT_NEAR(half->strength, std::pow(0.5, 1.3), 1e-12);
    // Full strength within the first 3 %; the band is never wider than its radius.
    EXPECT_NEAR(wave.front(10 + 0.03 * 1.35, core, reach)->strength, std::pow(0.97, 1.3), 1e-9);
    const auto early = wave.front(10 + 0.001, 10, reach);
    EXPECT_LE(early->width, early->radius);
}

TEST(VortexGeometryTest, CoreBeatTakesTheStrongestFall) {
    VortexState state({}, 0);
    QRandomGenerator random(3);
    EXPECT_EQ(state.coreBeat(5), 0);
    // Five consumed at once fall together: the beat is one of them, not the sum.
    state.follow(showOf(8, 5), 10, random);
    ASSERT_EQ(state.swallowed().size(), 5u);
    struct Case {
        double now, beat;
    };
    const double f1 = 0.1;
    const Case cases[] = {
        {10, 0},                         // the draw-in begins 0.22 s before arrival
        {10 + 0.62 - 0.11, -0.3 * 0.25}, // halfway through the draw-in
        {10 + 0.62, -0.3},               // arrival
        {10 + 0.62 + f1, 0.3 * std::exp(-5 * f1) * (1 - std::exp(-30 * f1)) - 0.3 * std::exp(-30 * f1)},
    };
    for (const Case& c : cases) EXPECT_NEAR(state.coreBeat(c.now), c.beat, 1e-12) << c.now;

    // With two falls the stronger one counts.
    state.follow(showOf(8, 6), 10.5, random);
    EXPECT_NEAR(state.coreBeat(10 + 0.62), -0.3, 1e-12);
}

TEST(VortexGeometryTest, FinaleWaitsForTheLastIconOnce) {
    QRandomGenerator random(5);
    {
        VortexState state({}, 0);
        state.follow(showOf(4, 2), 3, random);
        state.follow(showOf(4, 4), 3.2, random);
        state.follow(showOf(4, 4, true), 3.3, random);
        ASSERT_TRUE(state.wave());
        EXPECT_NEAR(state.wave()->start, 3.2 + 0.62, 1e-12);
        EXPECT_EQ(state.wave()->sparks.size(), 96u);
        const double start = state.wave()->start;
        state.follow(showOf(4, 4, false), 3.4, random);
        state.follow(showOf(4, 4, true), 3.5, random);
        EXPECT_EQ(state.wave()->start, start); // never replaced
    }
    {
        // Long after the last fall: at once. No items: at once.
        VortexState late({}, 0);
        late.follow(showOf(2, 2), 1, random);
        late.follow(showOf(2, 2, true), 5, random);
        EXPECT_EQ(late.wave()->start, 5);
        VortexState empty({}, 0);
        empty.follow(showOf(0, 0, true), 7, random);
        EXPECT_EQ(empty.wave()->start, 7);
    }
}

TEST(VortexGeometryTest, FrameQuantitiesAndMotes) {
    VortexState state({}, 100);
    const QSizeF size(1160, 760);
    const auto f = state.frame(size, 0.5, 100.7);
    EXPECT_NEAR(f.tau, 0.7, 1e-9);
    EXPECT_NEAR(f.ramp, 0.5, 1e-9);
    EXPECT_EQ(f.centre, QPointF(580, 380));
    EXPECT_NEAR(f.reach, 0.62 * 760, 1e-9);
    EXPECT_EQ(f.core0, 39);
    EXPECT_EQ(f.kick, 0);
    EXPECT_NEAR(f.coreRadius, 39 + 3 * std::sin(3.5), 1e-9); // no wave, no beat
    EXPECT_FALSE(f.front);

    // A mote halfway in: r = reach × 0.5^1.5 + 8, squashed to 86 % in height.
    const VortexState::Mote mote{0, 0.5 - 0.7 * 0.3 * (0.45 + 0.55 * 0.5), 0.3, 2, true};
    const auto stroke = VortexState::mote(mote, f);
    const double r = f.reach * std::pow(0.5, 1.5) + 8, theta = 0.8 * 0.7 + 7 * 0.25;
    EXPECT_NEAR(stroke.line.p2().x(), 580 + r * std::cos(theta), 1e-6);
    EXPECT_NEAR(stroke.line.p2().y(), 380 + 0.86 * r * std::sin(theta), 1e-6);
    EXPECT_NEAR(stroke.line.p1().x(), 580 + 1.1 * r * std::cos(theta - 0.15), 1e-6);
    EXPECT_NEAR(stroke.opacity, 0.75, 1e-9);
    EXPECT_NEAR(stroke.width, 2, 1e-12);
    EXPECT_TRUE(stroke.warm);
}

TEST(VortexGeometryTest, ElevenIconsCircleAndTheNextTakeFreedPlaces) {
    VortexState state({}, 0);
    QRandomGenerator random(9);
    const QSizeF size(1160, 760);
    auto f = state.frame(size, 0, 2);
    auto icons = state.icons(30, f, 2);
    ASSERT_EQ(icons.size(), 11u);
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(icons[size_t(k)].index, k);
        EXPECT_NEAR(icons[size_t(k)].opacity, 1, 1e-12);
        EXPECT_NEAR(icons[size_t(k)].side, 62, 1e-12);
        const double w = 0.55 * 2 + 2 * pi * k / 11;
        const double b = 0.62 * f.reach;
        EXPECT_NEAR(icons[size_t(k)].centre.x(), 580 + std::cos(w) * b, 1e-6);
        EXPECT_NEAR(icons[size_t(k)].centre.y(), 380 + 0.86 * std::sin(w) * b, 1e-6);
    }
    // Three fall: midway they shrink and spin; once in, indices 3 to 13 circle.
    state.follow(showOf(30, 3), 2, random);
    f = state.frame(size, 0.1, 2.31);
    icons = state.icons(30, f, 2.31);
    ASSERT_EQ(icons.size(), 11u);
    EXPECT_NEAR(icons[0].scale, 1 - 0.92 * 0.125, 1e-9);
    EXPECT_NEAR(icons[0].opacity, 1 - std::pow(0.5, 6), 1e-9);
    f = state.frame(size, 0.1, 2.7);
    icons = state.icons(30, f, 2.7);
    ASSERT_EQ(icons.size(), 11u);
    EXPECT_EQ(icons.front().index, 3);
    EXPECT_EQ(icons.back().index, 13);
    // During the first 0.9 s the ring flies in from twice its size.
    const VortexState fresh({}, 0);
    EXPECT_NEAR(fresh.icons(30, fresh.frame(size, 0, 0), 0)[0].opacity, 0, 1e-12);
    EXPECT_NEAR(fresh.icons(30, fresh.frame(size, 0, 0.45), 0.45)[0].opacity, 1 - 0.125, 1e-12);
    EXPECT_TRUE(state.icons(0, f, 2.7).empty());
}

// The band's arms are a conical gradient; each spark's light is the arms'
// brightness at the spark's own angle. Qt's gradient runs counter-clockwise,
// so the painted arms must be checked where the sparks fly: at screen angle θ
// (clockwise from 3 o'clock, y down), the point (cos θ, sin θ).
TEST(ShockwaveTest, ArmsAreAsBrightAsTheSparksAtTheSameAngle) {
    QRandomGenerator random(11);
    const Shockwave wave = Shockwave::make(0, random);
    const int side = 401;
    const QPointF c(side / 2.0, side / 2.0);
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.fillRect(image.rect(), wave.arms(c));
    }
    const auto alphaAt = [&](double theta) {
        const QPointF p = c + 150 * QPointF(std::cos(theta), std::sin(theta));
        return qAlpha(image.pixel(p.toPoint())) / 255.0;
    };
    // A few fixed angles (3, 6, 9 and 12 o'clock and between) and the first sparks.
    for (double theta : {0.0, pi / 4, pi / 2, 3 * pi / 4, pi, 1.25 * pi, 1.5 * pi, 1.75 * pi})
        EXPECT_NEAR(alphaAt(theta), wave.brightness(theta), 0.05) << theta;
    for (int i = 0; i < 12; ++i) {
        const auto& spark = wave.sparks[size_t(i)];
        EXPECT_DOUBLE_EQ(spark.light, wave.brightness(spark.angle));
        EXPECT_NEAR(alphaAt(spark.angle), spark.light, 0.05) << spark.angle;
    }
    // Mirrored, the test would see the arms of −θ: make sure the pattern is not symmetric there.
    double asymmetry = 0;
    for (double theta = 0.1; theta < 2 * pi; theta += 0.1)
        asymmetry = std::max(asymmetry, std::abs(wave.brightness(theta) - wave.brightness(-theta)));
    EXPECT_GT(asymmetry, 0.1);
    for (double b : wave.armStops()) EXPECT_TRUE(b >= 0.1 && b <= 1);
}

// The motes' strokes: covered pixels get the colour, light adds up and
// saturates, the next round starts dark again.
TEST(LightStrokesTest, StrokesAddLightWithRoundEnds) {
    LightStrokes light;
    light.begin(QSize(40, 20), 1);
    const QColor half = QColor::fromRgbF(1, 0.5f, 0, 0.5f);
    light.add(QLineF(10, 10, 30, 10), 3, half);
    const QImage& image = light.image();
    EXPECT_EQ(image.pixel(20, 10), qRgba(128, 64, 0, 128)); // premultiplied
    EXPECT_EQ(qAlpha(image.pixel(20, 14)), 0);
    EXPECT_GT(qAlpha(image.pixel(8, 10)), 0); // the round end reaches past the point
    EXPECT_EQ(qAlpha(image.pixel(5, 10)), 0);
    EXPECT_TRUE(light.touched().contains(QPoint(20, 10)));
    light.add(QLineF(10, 10, 30, 10), 3, half);
    light.add(QLineF(10, 10, 30, 10), 3, half);
    EXPECT_EQ(image.pixel(20, 10), qRgba(255, 192, 0, 255));
    light.begin(QSize(40, 20), 1);
    EXPECT_EQ(qAlpha(light.image().pixel(20, 10)), 0);
    EXPECT_TRUE(light.touched().isEmpty());
    // Scaled for a device pixel ratio of 2.
    light.begin(QSize(80, 40), 2);
    light.add(QLineF(10, 10, 30, 10), 3, half);
    EXPECT_EQ(qAlpha(light.image().pixel(40, 20)), 128);
}

TEST(VortexTest, GrabsAtSetTimesHoldLightAndIcons) {
    double now = 20;
    Vortex vortex;
    vortex.setClock([&] { return now; });
    vortex.setTheme(Theme::ocean());
    vortex.setShow(showOf(6));
    vortex.resize(580, 380);
    QImage image(vortex.size(), QImage::Format_ARGB32_Premultiplied);
    const auto grab = [&](double at) {
        image.fill(Qt::black);
        QPainter painter(&image);
        vortex.paintFrame(painter, QSizeF(vortex.size()), at);
        painter.end();
        return brightnessIn(image);
    };
    const double calm = grab(21);
    EXPECT_GT(calm, 200);

    // The first show sets the scene; later changes start falls and the finale.
    EXPECT_TRUE(vortex.state().swallowed().empty());
    vortex.setShow(showOf(6, 6, true));
    EXPECT_EQ(vortex.state().swallowed().size(), 6u);
    ASSERT_TRUE(vortex.state().wave());
    const double start = vortex.state().wave()->start;
    EXPECT_NEAR(start, 20.62, 1e-9);
    // The wave at its brightest adds a lot of light; after it the motes swirl on.
    const double burst = grab(start + 0.1);
    const double after = grab(start + 2);
    EXPECT_GT(after, 200);
    EXPECT_GT(burst, after * 1.3);
}

} // namespace
} // namespace brightnook

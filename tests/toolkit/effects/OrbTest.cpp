#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Theme.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace brightnook {
namespace {

constexpr double pi = std::numbers::pi;

// How much light a picture holds: the sum of its alpha.
double lightIn(const QImage& image, QRect area = {}) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (area.isNull()) area = argb.rect();
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qAlpha(argb.pixel(x, y));
    return sum / 255;
}

TEST(OrbGeometryTest, EnergySetsGlowLinesAndPace) {
    struct Case {
        double energy, glow, line, pacePerSecond, lightRadiusNear, lightRadiusFar;
    };
    const Case cases[] = {
        {0, 0.55, 0.10, 0.25, 3.8, 1.6},
        {0.5, 0.675, 0.16, 1.10, 4.6, 2.4},
        {1, 0.80, 0.22, 1.95, 5.4, 3.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.energy);
        EXPECT_NEAR(OrbGeometry::glowOpacity(c.energy), c.glow, 1e-12);
        EXPECT_NEAR(OrbGeometry::phase(101, c.energy) - OrbGeometry::phase(100, c.energy), c.pacePerSecond, 1e-9);
        const auto orbits = OrbGeometry::orbits(330, 1000, c.energy);
        for (const auto& orbit : orbits) EXPECT_NEAR(orbit.lineOpacity, c.line, 1e-12);

        // A light at the near point of orbit 0 (sin a = 1): ψ = 0.8 φ = π/2.
        const double tNear = (pi / 2) / (0.8 * (0.25 + 1.7 * c.energy));
        const auto near = OrbGeometry::orbits(330, tNear, c.energy)[0].lights[0];
        EXPECT_NEAR(near.coreOpacity, 1, 1e-9);
        EXPECT_NEAR(near.coreRadius, c.lightRadiusNear, 1e-9);
        EXPECT_NEAR(near.haloRadius, 3 * c.lightRadiusNear, 1e-9);
        EXPECT_NEAR(near.haloOpacity, 0.32, 1e-9);
        EXPECT_NEAR(near.position.x(), 0, 1e-6);
        EXPECT_NEAR(near.position.y(), 0.52 * 330 * 0.32, 1e-6); // on the lower half-axis
        // And at the far point (sin a = −1).
        const auto far = OrbGeometry::orbits(330, 3 * tNear, c.energy)[0].lights[0];
        EXPECT_NEAR(far.coreOpacity, 0.35, 1e-9);
        EXPECT_NEAR(far.coreRadius, c.lightRadiusFar, 1e-9);
    }
}

TEST(OrbGeometryTest, ThreeTiltedOrbitsWithThreeFourAndFiveLights) {
    const auto orbits = OrbGeometry::orbits(330, 0, 0);
    const double rx[3] = {0.52 * 330, 0.59 * 330, 0.66 * 330};
    const double ry[3] = {0.52 * 330 * 0.32, 0.59 * 330 * 0.39, 0.66 * 330 * 0.46};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(orbits[size_t(i)].rx, rx[i], 1e-9);
        EXPECT_NEAR(orbits[size_t(i)].ry, ry[i], 1e-9);
        EXPECT_NEAR(orbits[size_t(i)].rotation, i * pi / 3, 1e-12); // φ = 0 at t = 0
        EXPECT_EQ(orbits[size_t(i)].lights.size(), size_t(i + 3));
    }
    EXPECT_NEAR(OrbGeometry::orbits(330, 0, 0)[0].ry, 0.1664 * 330, 1e-9);
}

TEST(OrbGeometryTest, RingStartsAtTwelveAndGrowsClockwise) {
    EXPECT_FALSE(OrbGeometry::ring(330, std::nullopt));
    struct Case {
        double progress, span;
    };
    for (const Case c : {Case{0, 0}, Case{0.25, -90}, Case{0.5, -180}, Case{1, -360}, Case{1.7, -360}}) {
        const auto ring = OrbGeometry::ring(330, c.progress);
        ASSERT_TRUE(ring);
        EXPECT_NEAR(ring->diameter, 0.74 * 330, 1e-9);
        EXPECT_EQ(ring->startAngle, 90);
        EXPECT_NEAR(ring->spanAngle, c.span, 1e-9);
    }
}

class OrbWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        orb.setClock([this] { return t; });
        orb.setAnimationClock([this] { return now; });
        orb.setDiameter(200);
    }
    // The picture at the orbits' time `t`.
    QImage grab() {
        QImage image(orb.sizeHint(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        orb.paintFrame(painter, QRectF(image.rect()), t);
        return image;
    }
    // What the widget paints: the orbits follow the clock only while they may move.
    QImage render() {
        QImage image(orb.sizeHint(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        orb.resize(orb.sizeHint());
        orb.render(&image);
        return image;
    }
    double t = 1000;
    double now = 5;
    Orb orb;
};

TEST_F(OrbWidgetTest, SizedByItsDiameterAndCentresItsContent) {
    EXPECT_EQ(orb.sizeHint(), QSize(270, 270));
    auto* centre = new QWidget;
    centre->setFixedSize(50, 30);
    orb.setCenter(centre);
    orb.resize(orb.sizeHint());
    orb.show();
    EXPECT_EQ(centre->parentWidget(), &orb);
    EXPECT_EQ(centre->geometry().center(), orb.rect().center());
}

// The half ring runs from 12 o'clock through 3 o'clock to 6 o'clock: light
// on the right of the sphere, none on the left.
TEST_F(OrbWidgetTest, HalfRingLightsTheRightSideOnly) {
    const QImage plain = grab();
    orb.setProgress(0.5);
    EXPECT_EQ(orb.shownProgress(now), 0.5);
    const QImage ringed = grab();
    const QPoint c(135, 135);
    const int r = int(0.74 * 200 / 2);
    const QRect right(c.x() + r - 3, c.y() - 3, 7, 7), left(c.x() - r - 3, c.y() - 3, 7, 7);
    EXPECT_GT(lightIn(ringed, right), lightIn(plain, right) + 10);
    EXPECT_NEAR(lightIn(ringed, left), lightIn(plain, left), 2);

    // A change glides with the spring; absent, the ring is gone.
    orb.setProgress(1.0);
    EXPECT_NEAR(*orb.shownProgress(now), 0.5, 1e-9);
    EXPECT_GT(*orb.shownProgress(now + 0.15), 0.6);
    EXPECT_NEAR(*orb.shownProgress(now + 3), 1.0, 1e-3);
    orb.setProgress(std::nullopt);
    EXPECT_FALSE(orb.shownProgress(now));
}

TEST_F(OrbWidgetTest, PictureHasLightAndOrbitsMoveWithTime) {
    const QImage first = grab();
    EXPECT_GT(lightIn(first), 1000);
    t += 0.5;
    EXPECT_NE(grab(), first);
    // More energy, a stronger glow.
    const QRect inner(135 - 60, 135 - 60, 120, 120);
    const double calm = lightIn(first, inner);
    orb.setEnergy(1);
    t -= 0.5;
    EXPECT_GT(lightIn(grab(), inner), calm);
}

TEST_F(OrbWidgetTest, OrbitsStandStillWithReducedMotion) {
    orb.setReduceMotion(true);
    orb.show();
    const QImage first = render();
    t += 2;
    EXPECT_EQ(render(), first);
    EXPECT_NE(grab(), first);
    EXPECT_FALSE(orb.isMoving());
}

TEST(OrbButtonTest, BreathesInEasedStrokes) {
    struct Case {
        double elapsed, scale;
    };
    const Case cases[] = {{-1, 0.985}, {0, 0.985}, {1.2, 1.0}, {2.4, 1.015}, {3.6, 1.0}, {4.8, 0.985}, {6.0, 1.0}};
    for (const Case& c : cases) EXPECT_NEAR(OrbButton::breathingScale(c.elapsed), c.scale, 1e-6) << c.elapsed;
    // Eased: slow near the turns.
    EXPECT_LT(OrbButton::breathingScale(0.24) - 0.985, 0.003);
}

TEST(OrbButtonTest, OnlyTheCircleTakesClicksAndHoverGrowsIt) {
    double now = 10;
    OrbButton button(QStringLiteral("Scan"));
    button.setClock([&] { return now; });
    button.setReduceMotion(true);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    EXPECT_EQ(button.size(), button.sizeHint());
    EXPECT_EQ(button.sizeHint(),
              QSize(OrbButton::side + 2 * OrbButton::shadowMargin, OrbButton::side + 2 * OrbButton::shadowMargin));

    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    const QPoint centre = button.rect().center();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(OrbButton::shadowMargin + 8, OrbButton::shadowMargin + 8));
    EXPECT_EQ(clicks.count(), 0); // inside the square, outside the circle
    QTest::mouseClick(&button, Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicks.count(), 1);

    EXPECT_NEAR(button.scale(now), 0.985, 1e-9); // breathing rests with reduced motion
    QTest::mouseMove(&button, centre + QPoint(10, 0));
    EXPECT_TRUE(button.isHovered());
    EXPECT_GT(button.scale(now + 0.2), 1.0);
    EXPECT_NEAR(button.scale(now + 5), 1.05, 1e-3);
    QTest::mouseMove(&button, QPoint(2, 2));
    EXPECT_FALSE(button.isHovered());
}

TEST(OrbButtonTest, GrabShowsTheFace) {
    OrbButton button(QStringLiteral("Scan for Apps"));
    button.setTheme(Theme::ocean());
    QImage image(button.sizeHint(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image);
    const QColor middle = image.pixelColor(image.rect().center() + QPoint(0, 60));
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

} // namespace
} // namespace brightnook

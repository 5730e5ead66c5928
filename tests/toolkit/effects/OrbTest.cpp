/*
 * Tests the orb in three layers: OrbGeometry's functions of diameter, time and energy,
 * OrbitPainter checked against a QPainter reference drawing, and the Orb and OrbButton widgets.
 * The geometry tests call those functions at chosen times and energies and compare the numbers.
 * The widget tests inject clocks, so every picture and animated value depends only on the fields
 * the test sets. Pictures are judged by their summed alpha or their blurred channels rather than
 * by exact pixels, because antialiased edges fall a fraction of a pixel apart.
 */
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
#include <vector>

namespace brightnook {
namespace {

constexpr double pi = std::numbers::pi;

// How much light a picture holds: the sum of its alpha.
double lightIn(const QImage& image, QRect area = {}) {
    // Converting first lets qAlpha read every source format the same way.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // A default-constructed QRect is null, so leaving out the area measures the whole picture.
    if (area.isNull()) area = argb.rect();
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qAlpha(argb.pixel(x, y));
    // Dividing by 255 counts one fully opaque pixel as one; ten opaque pixels give 10, so
    // thresholds read as pixels' worth of light.
    return sum / 255;
}

TEST(OrbGeometryTest, MoreEnergyGlowsBrighterAndTurnsFaster) {
    // What one energy looks like: glow, line opacity, pace, and the first
    // light of the first orbit at its nearest and farthest over a minute.
    struct Look {
        double glow, line, pace;
        OrbGeometry::Light nearest, farthest;
    };
    const auto look = [](double energy) {
        Look l{};
        l.glow = OrbGeometry::glowOpacity(energy);
        l.line = OrbGeometry::orbits(330, 1000, energy)[0].lineOpacity;
        // The pace is the phase added between t = 100 and t = 101, that is, per second.
        l.pace = OrbGeometry::phase(101, energy) - OrbGeometry::phase(100, energy);
        // The pace is steady: a second adds the same phase whenever it passes.
        EXPECT_NEAR(OrbGeometry::phase(8, energy) - OrbGeometry::phase(7, energy), l.pace, 1e-9);
        for (const auto& orbit : OrbGeometry::orbits(330, 1000, energy)) EXPECT_DOUBLE_EQ(orbit.lineOpacity, l.line);
        l.nearest = l.farthest = OrbGeometry::orbits(330, 0, energy)[0].lights[0];
        // 6000 steps of 0.01 s sweep t from 0 to 60; the light with the largest core counts as
        // nearest and the one with the smallest as farthest.
        for (int step = 1; step <= 6000; ++step) {
            const auto light = OrbGeometry::orbits(330, step * 0.01, energy)[0].lights[0];
            if (light.coreRadius > l.nearest.coreRadius) l.nearest = light;
            if (light.coreRadius < l.farthest.coreRadius) l.farthest = light;
        }
        return l;
    };
    const Look rest = look(0), half = look(0.5), full = look(1);
    for (const Look* l : {&rest, &half, &full}) {
        EXPECT_GT(l->glow, 0);
        EXPECT_LE(l->glow, 1);
        EXPECT_GT(l->line, 0);
        EXPECT_LT(l->line, l->glow);
        // A light passing in front is whole and larger; behind the orb it dims and shrinks.
        EXPECT_NEAR(l->nearest.coreOpacity, 1, 1e-3);
        EXPECT_LT(l->farthest.coreOpacity, 0.5);
        EXPECT_LT(l->farthest.coreRadius, l->nearest.coreRadius);
        EXPECT_NEAR(l->nearest.haloRadius, 3 * l->nearest.coreRadius, 1e-9);
        EXPECT_GT(l->nearest.position.y(), 0); // the near side of the tilted orbit is the lower half
    }
    EXPECT_LT(rest.glow, half.glow);
    EXPECT_LT(half.glow, full.glow);
    EXPECT_LT(rest.line, half.line);
    EXPECT_LT(half.line, full.line);
    EXPECT_LT(rest.pace, half.pace);
    EXPECT_LT(half.pace, full.pace);
    EXPECT_LT(rest.nearest.coreRadius, half.nearest.coreRadius);
    EXPECT_LT(half.nearest.coreRadius, full.nearest.coreRadius);
    EXPECT_GT(rest.pace, 0); // even at rest the orbs turn
}

TEST(OrbGeometryTest, ThreeTiltedOrbitsWithThreeFourAndFiveLights) {
    const auto orbits = OrbGeometry::orbits(330, 0, 0);
    // The horizontal radii are 0.52, 0.59 and 0.66 of the diameter, and each vertical radius
    // scales its horizontal one by 0.32, 0.39 or 0.46.
    const double rx[3] = {0.52 * 330, 0.59 * 330, 0.66 * 330};
    const double ry[3] = {0.52 * 330 * 0.32, 0.59 * 330 * 0.39, 0.66 * 330 * 0.46};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(orbits[size_t(i)].rx, rx[i], 1e-9);
        EXPECT_NEAR(orbits[size_t(i)].ry, ry[i], 1e-9);
        // At t = 0 the orbits are turned 0, 60 and 120 degrees.
        EXPECT_NEAR(orbits[size_t(i)].rotation, i * pi / 3, 1e-12); // φ = 0 at t = 0
        EXPECT_EQ(orbits[size_t(i)].lights.size(), size_t(i + 3));
    }
    // 0.52 × 0.32 = 0.1664, so the first orbit's vertical radius is 54.912 for a diameter of 330.
    EXPECT_NEAR(OrbGeometry::orbits(330, 0, 0)[0].ry, 0.1664 * 330, 1e-9);
}

// The orbits as Qt's painter draws them: antialiased strokes and discs,
// added to what lies below.
void drawOrbitsWithQPainter(QImage& picture, QPointF c, double d, double t, double energy, const QColor& accent) {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Plus adds channel values, so overlapping halos, cores and lines brighten one another instead
    // of covering.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const OrbGeometry::Orbit& orbit : OrbGeometry::orbits(d, t, energy)) {
        // Saving and restoring gives each orbit its own translate and rotate, so the turns do not
        // pile up.
        painter.save();
        painter.translate(c);
        // The geometry gives rotation in radians; QPainter::rotate takes degrees.
        painter.rotate(orbit.rotation * 180 / pi);
        QColor line(Qt::white);
        line.setAlphaF(float(orbit.lineOpacity));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(line, 1));
        // Drawn in the rotated frame, so the lights' positions below are also relative to the
        // orbit's centre and axes.
        painter.drawEllipse(QPointF(), orbit.rx, orbit.ry);
        painter.setPen(Qt::NoPen);
        for (const OrbGeometry::Light& light : orbit.lights) {
            QColor halo = accent, core(Qt::white);
            halo.setAlphaF(float(light.haloOpacity));
            core.setAlphaF(float(light.coreOpacity));
            painter.setBrush(halo);
            painter.drawEllipse(light.position, light.haloRadius, light.haloRadius);
            painter.setBrush(core);
            painter.drawEllipse(light.position, light.coreRadius, light.coreRadius);
        }
        painter.restore();
    }
}

// Each channel of `image` averaged over the 3 × 3 pixels around each pixel
// (the border left out), as an eye would blur sub-pixel edges.
std::vector<double> blurred(const QImage& image) {
    const int w = image.width(), h = image.height();
    // Four doubles per pixel at index (y × w + x) × 4 + channel; the border rows and columns stay
    // 0.
    std::vector<double> out(size_t(w * h * 4), 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int dy = -1; dy <= 1; ++dy) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y + dy));
            for (int x = 1; x + 1 < w; ++x)
                for (int dx = -1; dx <= 1; ++dx)
                    for (int channel = 0; channel < 4; ++channel)
                        out[size_t((y * w + x) * 4 + channel)] += ((row[x + dx] >> (8 * channel)) & 0xff) / 9.0;
        }
    return out;
}

TEST(OrbitPainterTest, DrawsTheOrbitsAsQtsPainterWould) {
    const QColor accent = Theme::violet().accent;
    for (const qreal ratio : {1.0, 2.0})
        for (const double energy : {0.0, 1.0})
            for (const double t : {0.0, 1234.5}) {
                SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", energy " << energy << ", t " << t);
                QImage ours(QSize(446, 446) * ratio, QImage::Format_ARGB32_Premultiplied), qts = ours;
                for (QImage* picture : {&ours, &qts}) {
                    // With the ratio set, the centre 223 and diameter 330 are logical, so at ratio
                    // 2 the same orb covers 892 × 892 pixels.
                    picture->setDevicePixelRatio(ratio);
                    picture->fill(Qt::transparent);
                }
                const QPointF centre(223, 223);
                OrbitPainter().draw(ours, centre, 330, t, energy, accent);
                drawOrbitsWithQPainter(qts, centre, 330, t, energy, accent);
                // Edges fall a fraction of a pixel apart, so the pictures are
                // compared blurred, and by the light they hold in all.
                const std::vector<double> a = blurred(ours), b = blurred(qts);
                double worst = 0, lightOurs = 0, lightQts = 0;
                for (size_t i = 0; i < a.size(); ++i) {
                    worst = std::max(worst, std::abs(a[i] - b[i]));
                    if (i % 4 == 3) {
                        lightOurs += a[i];
                        lightQts += b[i];
                    }
                }
                // The worst blurred channel may differ by under 12 of 255; the check on lightQts
                // ensures the 2 % ratio compares real drawings rather than near-empty ones.
                EXPECT_LT(worst, 12);
                EXPECT_GT(lightQts, 1000);
                EXPECT_NEAR(lightOurs / lightQts, 1, 0.02);
            }
}

TEST(OrbGeometryTest, RingStartsAtTwelveAndGrowsClockwise) {
    EXPECT_FALSE(OrbGeometry::ring(330, std::nullopt));
    struct Case {
        double progress, span;
    };
    // Qt's angles run counter-clockwise from 3 o'clock, so a start of 90 is 12 o'clock and a
    // negative span grows clockwise; progress 1.7 still spans only −360.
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
        // The orbits read `t` and the spring animations read `now`, so tests move each time by
        // changing the field.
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
    // A diameter of 200 gives a hint 70 pixels wider on each axis.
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
    // The centre is half of 270, and r = int(0.74 × 200 / 2) = 74, so the boxes are 7 × 7 squares
    // centred at (209, 135) and (61, 135).
    const QPoint c(135, 135);
    const int r = int(0.74 * 200 / 2);
    const QRect right(c.x() + r - 3, c.y() - 3, 7, 7), left(c.x() - r - 3, c.y() - 3, 7, 7);
    // The ring adds more than ten opaque pixels' worth of light on the right and changes the left
    // by at most two.
    EXPECT_GT(lightIn(ringed, right), lightIn(plain, right) + 10);
    EXPECT_NEAR(lightIn(ringed, left), lightIn(plain, left), 2);

    // A change glides with the spring; absent, the ring is gone.
    orb.setProgress(1.0);
    // At the moment of the change the shown value has not moved; 0.15 s later it is past 0.6, and
    // after 3 s it has settled within 0.001 of 1.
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
    // Stepping back to the time of `first` leaves energy as the only difference.
    t -= 0.5;
    EXPECT_GT(lightIn(grab(), inner), calm);
}

TEST_F(OrbWidgetTest, OrbitsStandStillWithReducedMotion) {
    orb.setReduceMotion(true);
    orb.show();
    const QImage first = render();
    t += 2;
    // Through the widget, two seconds change nothing, while paintFrame at the new `t` does change
    // the picture.
    EXPECT_EQ(render(), first);
    EXPECT_NE(grab(), first);
    EXPECT_FALSE(orb.isMoving());
}

TEST(OrbButtonTest, BreathesInEasedStrokes) {
    struct Case {
        double elapsed, scale;
    };
    // The breath runs 0.985 → 1.0 → 1.015 → 1.0 → 0.985 in 1.2 s quarters, a 4.8 s cycle, so 6.0
    // repeats 1.2; before zero it holds the starting 0.985.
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

    // Reduced motion holds breathing at its low point, but hover still grows the button toward
    // 1.05.
    EXPECT_NEAR(button.scale(now), 0.985, 1e-9); // breathing rests with reduced motion
    QTest::mouseMove(&button, centre + QPoint(10, 0));
    EXPECT_TRUE(button.isHovered());
    EXPECT_GT(button.scale(now + 0.2), 1.0);
    EXPECT_NEAR(button.scale(now + 5), 1.05, 1e-3);
    // (2, 2) is still inside the widget, in the shadow margin, so hover follows the circle rather
    // than the widget's rectangle.
    QTest::mouseMove(&button, QPoint(2, 2));
    EXPECT_FALSE(button.isHovered());
}

TEST(OrbButtonTest, FramesOfTheSameLookLayTheKeptPictureDown) {
    double now = 10;
    OrbButton button(QStringLiteral("Scan"));
    button.setClock([&] { return now; });
    button.setReduceMotion(true);
    const auto render = [&] {
        QImage image(button.sizeHint(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.render(&image);
        return image;
    };
    const QImage first = render();
    // compositions() counts how often the face was composed; a later render with the same look
    // adds none.
    const int composed = button.compositions();
    now += 1;
    EXPECT_EQ(render(), first);
    EXPECT_EQ(button.compositions(), composed);
    // Another palette is another picture.
    button.setTheme(Theme::ocean());
    EXPECT_NE(render(), first);
    EXPECT_EQ(button.compositions(), composed + 1);
}

TEST(OrbButtonTest, GrabShowsTheFace) {
    OrbButton button(QStringLiteral("Scan for Apps"));
    button.setTheme(Theme::ocean());
    QImage image(button.sizeHint(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image);
    // Sixty pixels below the centre lies on the opaque face, while the corner in the shadow margin
    // stays fully transparent.
    const QColor middle = image.pixelColor(image.rect().center() + QPoint(0, 60));
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

} // namespace
} // namespace brightnook

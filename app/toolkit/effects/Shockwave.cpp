/*
 * Builds a random shockwave pattern and evaluates its arms and its expanding front over time. make
 * draws the rotation and the three harmonic phases first, then 96 sparks, each sampling brightness
 * at its own angle so sparks shine where the arms do. brightness sums three cosine harmonics,
 * armStops samples it at 49 angles, arms turns those samples into a white conical gradient, and
 * front maps a moment into radius, width and strength.
 */
#include "app/toolkit/effects/Shockwave.h"

#include "app/toolkit/effects/EffectMath.h"

#include <QColor>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brightnook {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

using effects::between;

} // namespace

Shockwave Shockwave::make(double start, QRandomGenerator& random) {
    Shockwave wave;
    wave.start = start;
    wave.turn = between(random, 0, twoPi);
    // The phases must be set before the sparks, because each spark's light reads brightness().
    for (double& phase : wave.phases) phase = between(random, 0, twoPi);
    wave.sparks.reserve(sparkCount);
    for (int i = 0; i < sparkCount; ++i) {
        Spark spark{};
        spark.angle = between(random, 0, twoPi);
        spark.pace = between(random, 0.8, 1.1);
        spark.lag = between(random, 0, 1);
        spark.size = between(random, 0.8, 2.4);
        spark.phase = between(random, 0, twoPi);
        spark.light = wave.brightness(spark.angle);
        spark.colour = int(random.bounded(3));
        spark.isStar = random.generateDouble() < 0.22;
        wave.sparks.push_back(spark);
    }
    return wave;
}

double Shockwave::brightness(double theta) const {
    // Harmonics 2, 3 and 5 give uneven arms. The raw sum spans −0.16 to 1.2, which the clamp keeps
    // within [0.1, 1].
    const double value = 0.52 + 0.36 * std::cos(phases[0] + 2 * theta) + 0.2 * std::cos(phases[1] + 3 * theta) +
        0.12 * std::cos(phases[2] + 5 * theta);
    return std::clamp(value, 0.1, 1.0);
}

std::array<double, Shockwave::armStopCount> Shockwave::armStops() const {
    std::array<double, armStopCount> stops{};
    // Stop 48 falls at 2π, the same angle as stop 0, so the gradient closes without a seam.
    for (int k = 0; k < armStopCount; ++k) stops[size_t(k)] = brightness(twoPi * k / (armStopCount - 1));
    return stops;
}

QConicalGradient Shockwave::arms(QPointF centre) const {
    // Stop k belongs at the angle 2π k / 48 clockwise from 3 o'clock. Qt's
    // conical gradient starts at 3 o'clock too but runs counter-clockwise,
    // so that angle sits at the position 1 − k / 48.
    QConicalGradient gradient(centre, 0);
    const auto stops = armStops();
    for (int k = 0; k < armStopCount; ++k) {
        QColor white(Qt::white);
        white.setAlphaF(float(stops[size_t(k)]));
        gradient.setColorAt(1.0 - double(k) / (armStopCount - 1), white);
    }
    return gradient;
}

std::optional<Shockwave::Front> Shockwave::front(double at, double core, double reach) const {
    const double p = (at - start) / lifetime;
    // The negated form also returns none when p is NaN.
    if (!(p > 0 && p < 1)) return std::nullopt;
    Front front{};
    // The front eases out and overshoots the reach by 25 %. At p = 0.5 the radius is core + 1.25 ×
    // reach × (1 − 0.5^2.6) ≈ core + 1.04 × reach.
    front.radius = core + 1.25 * reach * (1 - std::pow(1 - p, 2.6));
    front.width = std::min(front.radius, 30 + 0.5 * reach * p);
    // Strength ramps in over the first 3 % of the wave's life (about 40 ms), then decays; at p =
    // 0.5 it is 0.5^1.3 ≈ 0.41.
    front.strength = std::min(p / 0.03, 1.0) * std::pow(1 - p, 1.3);
    front.progress = p;
    return front;
}

} // namespace brightnook

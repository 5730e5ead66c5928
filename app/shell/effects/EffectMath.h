// Small helpers the effects share: random values in a range and colours at
// an opacity.
#pragma once

#include <QColor>
#include <QRandomGenerator>

#include <algorithm>

namespace brightnook::effects {

// A uniformly random value in [low, high).
inline double between(QRandomGenerator& random, double low, double high) {
    return low + (high - low) * random.generateDouble();
}

// `colour` at `opacity` (clamped to 0…1), whatever its own alpha was.
inline QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return colour;
}

} // namespace brightnook::effects

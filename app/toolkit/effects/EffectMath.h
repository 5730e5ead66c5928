// Small helpers the effects share: random values in a range, colours at an
// opacity, and clear pictures to draw cached layers into.
#pragma once

#include <QColor>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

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

// A transparent picture of `logical` pixels at `ratio`, ready to paint on.
inline QImage canvas(QSizeF logical, qreal ratio) {
    QImage image(QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace brightnook::effects

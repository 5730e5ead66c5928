/*
 * Accumulates anti-aliased line segments additively into a premultiplied ARGB image at
 * device-pixel resolution. begin() prepares the image for a round, clearing only the area the
 * previous round lit; add() draws each segment as a capsule whose coverage comes from each pixel's
 * distance to the segment. Channels saturate at 255, so overlaps brighten. `touched_` gathers this
 * round's area and `dirty_` what begin() must clear next time; add() does nothing until begin()
 * has made an image.
 */
#include "app/shell/effects/LightStrokes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brightnook {

void LightStrokes::begin(QSize size, qreal ratio)
{
    ratio_ = ratio;
    // A new size means a fresh transparent image, so nothing is left to clear.
    if (image_.size() != size) {
        image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        dirty_ = QRect();
    } else if (!dirty_.isEmpty()) {
        // Only what the last round lit needs clearing.
        const QRect clear = dirty_.intersected(image_.rect());
        for (int y = clear.top(); y <= clear.bottom(); ++y)
            std::memset(image_.scanLine(y) + clear.left() * 4, 0, size_t(clear.width()) * 4);
    }
    dirty_ = QRect();
    touched_ = QRect();
}

void LightStrokes::add(const QLineF& line, qreal width, const QColor& colour)
{
    if (image_.isNull() || colour.alpha() == 0 || width <= 0) return;
    const double ax = line.x1() * ratio_, ay = line.y1() * ratio_;
    const double bx = line.x2() * ratio_, by = line.y2() * ratio_;
    // E.g. width 2 at ratio 2 gives half 2 and reach 2.5.
    const double half = width * ratio_ / 2;
    const double reach = half + 0.5;  // coverage fades over one pixel at the edge
    // The segment's bounding box, grown by reach and clamped to the image; a stroke wholly outside
    // returns.
    const int left = std::max(0, int(std::floor(std::min(ax, bx) - reach)));
    const int right = std::min(image_.width() - 1, int(std::ceil(std::max(ax, bx) + reach)));
    const int top = std::max(0, int(std::floor(std::min(ay, by) - reach)));
    const int bottom = std::min(image_.height() - 1, int(std::ceil(std::max(ay, by) + reach)));
    if (left > right || top > bottom) return;

    // Premultiplied colour in 0…255 × 256 for the coverage to scale.
    const QRgb premultiplied = colour.rgba64().premultiplied().toArgb32();
    const int ca = qAlpha(premultiplied), cr = qRed(premultiplied), cg = qGreen(premultiplied),
              cb = qBlue(premultiplied);
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    const double length = std::sqrt(length2);

    for (int y = top; y <= bottom; ++y) {
        const double py = y + 0.5;
        // The columns of this row that lie within `reach` of the line through
        // the segment (all of them for a nearly level stroke).
        int from = left, to = right;
        // For a sloped stroke, only a band around where the infinite line crosses the row's centre
        // is scanned. spread is that band's horizontal half-width, e.g. reach × √2 at 45°.
        if (std::abs(dy) > 1e-6 * length) {
            const double across = (py - ay) * dx / dy + ax;
            const double spread = std::abs(reach * length / dy);
            from = std::max(left, int(std::floor(across - spread)));
            to = std::min(right, int(std::ceil(across + spread)));
        }
        auto* pixels = reinterpret_cast<QRgb*>(image_.scanLine(y));
        for (int x = from; x <= to; ++x) {
            const double px = x + 0.5;
            // Projecting and clamping t gives the distance to the segment itself, which rounds the
            // ends. A zero-length segment uses t = 0 and draws a dot.
            double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
            const double distance = std::sqrt(ex * ex + ey * ey);
            // Coverage is 1 well inside, falls over the last pixel of reach and is capped by the
            // width for thin strokes, e.g. half 0.25 gives at most 0.5.
            const double coverage = std::min(reach - distance, std::min(1.0, 2 * half));
            if (coverage <= 0) continue;
            // k runs 0…256, so `(c * k) >> 8` scales a channel by the coverage.
            const int k = int(coverage * 256);
            const QRgb old = pixels[x];
            pixels[x] = qRgba(std::min(255, qRed(old) + ((cr * k) >> 8)), std::min(255, qGreen(old) + ((cg * k) >> 8)),
                              std::min(255, qBlue(old) + ((cb * k) >> 8)), std::min(255, qAlpha(old) + ((ca * k) >> 8)));
        }
    }
    // The whole scanned box is recorded, not just the lit pixels.
    const QRect area(QPoint(left, top), QPoint(right, bottom));
    touched_ = touched_.united(area);
    dirty_ = dirty_.united(area);
}

} // namespace brightnook

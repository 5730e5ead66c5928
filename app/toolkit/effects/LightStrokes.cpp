#include "app/toolkit/effects/LightStrokes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brightnook {

namespace {

// `colour` (premultiplied) times k / 256, k in 0…256, channel by channel.
inline quint32 scaled(quint32 colour, quint32 k) {
    const quint32 rb = (((colour & 0x00ff00ffu) * k) >> 8) & 0x00ff00ffu;
    const quint32 ag = (((colour >> 8) & 0x00ff00ffu) * k) & 0xff00ff00u;
    return rb | ag;
}

// The sum of two premultiplied pixels, each channel saturating at 255.
inline quint32 added(quint32 a, quint32 b) {
#if defined(__SSE2__)
    return quint32(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b)))));
#else
    quint32 sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
        sum |= quint32(std::min(255u, ((a >> shift) & 0xffu) + ((b >> shift) & 0xffu))) << shift;
    return sum;
#endif
}

} // namespace

void LightStrokes::begin(QSize size, qreal ratio) {
    ratio_ = ratio;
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

void LightStrokes::touch(const QRect& area) {
    touched_ = touched_.united(area);
    dirty_ = dirty_.united(area);
}

void LightStrokes::add(const QLineF& line, qreal width, const QColor& colour) {
    if (image_.isNull() || colour.alpha() == 0 || width <= 0) return;
    const double ax = line.x1() * ratio_, ay = line.y1() * ratio_;
    const double bx = line.x2() * ratio_, by = line.y2() * ratio_;
    const double half = width * ratio_ / 2;
    const double reach = half + 0.5; // coverage fades over one pixel at the edge
    const int left = std::max(0, int(std::floor(std::min(ax, bx) - reach)));
    const int right = std::min(image_.width() - 1, int(std::ceil(std::max(ax, bx) + reach)));
    const int top = std::max(0, int(std::floor(std::min(ay, by) - reach)));
    const int bottom = std::min(image_.height() - 1, int(std::ceil(std::max(ay, by) + reach)));
    if (left > right || top > bottom) return;

    const quint32 premultiplied = colour.rgba64().premultiplied().toArgb32();
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    const double length = std::sqrt(length2);
    const double inverse = length2 > 0 ? 1 / length2 : 0;
    // Coverage is reach − distance, capped: a thin stroke never covers a
    // whole pixel. Within `solid` of the segment the cap holds, beyond
    // `reach` nothing is covered; only the pixels between need the root.
    const double cap = std::min(1.0, 2 * half);
    const double solid = reach - cap;
    const double solid2 = solid > 0 ? solid * solid : -1;
    const double reach2 = reach * reach;
    const quint32 capped = scaled(premultiplied, quint32(cap * 256));
    const double stepT = dx * inverse; // t grows by this from one column to the next

    for (int y = top; y <= bottom; ++y) {
        const double py = y + 0.5;
        // The columns of this row that lie within `reach` of the line through
        // the segment (all of them for a nearly level stroke).
        int from = left, to = right;
        if (std::abs(dy) > 1e-6 * length) {
            const double across = (py - ay) * dx / dy + ax;
            const double spread = std::abs(reach * length / dy);
            from = std::max(left, int(std::floor(across - spread)));
            to = std::min(right, int(std::ceil(across + spread)));
        }
        auto* pixels = reinterpret_cast<quint32*>(image_.scanLine(y));
        const double rowY = py - ay;
        double t = ((from + 0.5 - ax) * dx + rowY * dy) * inverse;
        for (int x = from; x <= to; ++x, t += stepT) {
            const double along = std::clamp(t, 0.0, 1.0);
            const double ex = x + 0.5 - ax - along * dx, ey = rowY - along * dy;
            const double distance2 = ex * ex + ey * ey;
            if (distance2 >= reach2) continue;
            quint32 light;
            if (distance2 <= solid2) {
                light = capped;
            } else {
                const double coverage = std::min(reach - std::sqrt(distance2), cap);
                if (coverage <= 0) continue;
                light = scaled(premultiplied, quint32(coverage * 256));
            }
            pixels[x] = added(pixels[x], light);
        }
    }
    touch(QRect(QPoint(left, top), QPoint(right, bottom)));
}

} // namespace brightnook

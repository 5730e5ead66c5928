/*
 * Lays an image or a colour down in bands no taller than bandRows device pixels, each kept to the
 * part of the target the painter can touch, with one painter call per band.
 */
#include "app/toolkit/look/SmallBlends.h"

#include <QPaintEngine>

#include <algorithm>
#include <cmath>

namespace brightnook::SmallBlends {

std::vector<QRect> bands(const QRegion& area, int rows) {
    // Clamped to 1 so the loop always advances; a 150-row rectangle with 64 rows gives bands of
    // 64, 64 and 22.
    rows = std::max(1, rows);
    std::vector<QRect> out;
    for (const QRect& rect : area)
        for (int top = rect.top(); top <= rect.bottom(); top += rows)
            out.emplace_back(rect.left(), top, rect.width(), std::min(rows, rect.bottom() + 1 - top));
    return out;
}

QRegion paintedPart(const QPainter& painter, const QRect& target) {
    QRegion part(target);
    const QTransform transform = painter.deviceTransform();
    const QPaintEngine* engine = painter.paintEngine();
    // The system clip is mapped back only for a move or scale, whose inverse keeps it a set of
    // rectangles; otherwise the whole target is used.
    if (engine && transform.type() <= QTransform::TxScale && !engine->systemClip().isEmpty())
        part &= transform.inverted().map(engine->systemClip());
    if (painter.hasClipping() && transform.type() <= QTransform::TxScale) part &= painter.clipRegion();
    return part;
}

int logicalRows(const QPainter& painter) {
    const double scale = std::abs(painter.deviceTransform().m22());
    // At device scale 2 a band is 64 / 2 = 32 logical rows; scales below 1 count as 1.
    return std::max(1, int(bandRows / std::max(1.0, scale)));
}

void drawImage(QPainter& painter, const QRect& target, const QImage& image) {
    if (target.isEmpty() || image.isNull()) return;
    const double sx = double(image.width()) / target.width(), sy = double(image.height()) / target.height();
    for (const QRect& band : bands(paintedPart(painter, target), logicalRows(painter))) {
        // The band's offset is scaled into image pixels: a 200-row image over a 100-row target
        // reads the band at y 64 from y 128, twice as tall.
        const QPointF from = band.topLeft() - target.topLeft();
        const QRectF source(from.x() * sx, from.y() * sy, band.width() * sx, band.height() * sy);
        painter.drawImage(QRectF(band), image, source);
    }
}

void fillRect(QPainter& painter, const QRect& target, const QColor& colour) {
    for (const QRect& band : bands(paintedPart(painter, target), logicalRows(painter))) painter.fillRect(band, colour);
}

} // namespace brightnook::SmallBlends

#pragma once

// Qt's raster engine splits any blend of 96 spans or more (one span a row for
// a rectangle) across its GUI thread pool and waits for the pool to finish.
// For an idle window's frames the thread wake-ups cost more than the blend
// itself. These lay a picture or a colour down in bands of fewer rows, each
// inside one rectangle of what is being repainted, so every blend stays on
// the painting thread; the pixels are the same as from one large call.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>

#include <vector>

namespace brightnook::SmallBlends {

// The most rows, in device pixels, of one band.
inline constexpr int bandRows = 64;

// The rows of one band in `painter`'s coordinates.
int logicalRows(const QPainter& painter);

// `area` cut into rectangles at most `rows` tall, each within one rectangle
// of `area`; together they cover it exactly once.
std::vector<QRect> bands(const QRegion& area, int rows);

// The part of `target` (in the painter's coordinates) the painter may touch:
// the target within what is being repainted, when the painter only moves
// or scales.
QRegion paintedPart(const QPainter& painter, const QRect& target);

// `image` laid down over `target` (in the painter's coordinates); drawn
// where it lands one image pixel to one device pixel, it is copied as is.
void drawImage(QPainter& painter, const QRect& target, const QImage& image);

// `target` filled with `colour`, blended over what lies beneath.
void fillRect(QPainter& painter, const QRect& target, const QColor& colour);

} // namespace brightnook::SmallBlends

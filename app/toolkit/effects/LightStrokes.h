// Short glowing strokes added into a picture of light, fast enough for the
// vortex's hundreds of motes in every frame; the picture is laid over the
// window in one go.
//
// QPainter sets up each stroke on its own (some 15 µs apiece, too much for
// 520 of them at 30 frames a second); here a stroke is a capsule whose
// coverage comes straight from each pixel's distance to its segment, added
// with saturation like the Plus composition mode.
#pragma once

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QRect>

namespace brightnook {

class LightStrokes final {
public:
    // An empty picture of `size` device pixels; strokes are given in logical
    // pixels and scaled by `ratio`.
    void begin(QSize size, qreal ratio);
    // Adds a stroke with round ends, `width` logical pixels wide, in `colour`
    // (its alpha is the stroke's opacity).
    void add(const QLineF& line, qreal width, const QColor& colour);

    // The picture so far (premultiplied ARGB32) and the part of it that holds light.
    const QImage& image() const { return image_; }
    QRect touched() const { return touched_; }

private:
    void touch(const QRect& area);

    QImage image_;
    QRect touched_; // what this round has drawn into
    QRect dirty_;   // what the last round drew into, cleared at the next begin
    qreal ratio_ = 1;
};

} // namespace brightnook

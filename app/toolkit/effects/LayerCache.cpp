#include "app/toolkit/effects/LayerCache.h"

#include <QPaintEngine>
#include <QPainter>

namespace brightnook {

LayerCache::LayerCache(QObject* parent) : QGraphicsEffect(parent) {}

bool LayerCache::isValid() const {
    // While QPixmapCache holds the source's pixmap too, it is shared; Qt
    // removes it there as soon as the widget or a child is updated.
    return !picture_.isNull() && !picture_.isDetached();
}

void LayerCache::sourceChanged(ChangeFlags flags) {
    picture_ = QPixmap();
    QGraphicsEffect::sourceChanged(flags);
}

void LayerCache::draw(QPainter* painter) { drawCached(painter); }

void LayerCache::drawCached(QPainter* painter) {
    // The picture is kept in device pixels: it fits only where the widget
    // lands on the same pixels (same place, same pixel ratio).
    const QTransform transform = painter->deviceTransform();
    if (transform != transform_ || !isValid()) {
        // Only a repaint of the whole widget is worth keeping; a smaller one
        // paints its part directly, as it would without the cache.
        const QRect whole = sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect();
        const QRegion painted = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
        if (!painted.isEmpty() && !(QRegion(whole) - painted).isEmpty()) {
            drawSource(painter);
            return;
        }
        picture_ = sourcePixmap(Qt::DeviceCoordinates, &offset_, QGraphicsEffect::NoPad);
        transform_ = transform;
        ++renders_;
    } else {
        ++reuses_;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(QRect(offset_, picture_.size()), picture_);
    painter->restore();
}

} // namespace brightnook

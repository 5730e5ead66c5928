#include "app/toolkit/effects/LayerCache.h"

#include "app/toolkit/look/SmallBlends.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <algorithm>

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
    const QRegion painted = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
    if (transform != transform_ || !isValid()) {
        // Only a repaint of the whole widget is worth keeping; a smaller one
        // paints its part directly, as it would without the cache.
        // (What lies beyond the window's edge, as the menu bar's hidden margin
        // does, is never painted.)
        QRect whole = sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect();
        if (const QPaintDevice* device = painter->device()) whole &= QRect(0, 0, device->width(), device->height());
        if (!painted.isEmpty() && !(QRegion(whole) - painted).isEmpty()) {
            drawSource(painter);
            return;
        }
        // Something inside that keeps changing, and is not live, makes every
        // picture stale before it is laid down again: taking it would cost a second
        // pass over the whole layer for nothing. After two such pictures in
        // a row the layer is painted directly, and a picture is tried again
        // every few repaints, so it is kept as soon as the motion stops.
        if (!picture_.isNull() && reusesSinceRender_ == 0 && direct_ == 0) ++wasted_;
        if (wasted_ >= 2 && direct_ < directBetweenTries) {
            ++direct_;
            drawSource(painter);
            return;
        }
        direct_ = 0;
        takePicture();
        transform_ = transform;
        reusesSinceRender_ = 0;
        ++renders_;
    } else {
        ++reuses_;
        ++reusesSinceRender_;
        wasted_ = 0;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    SmallBlends::drawImage(*painter, QRect(offset_, picture_.size()), picture_.toImage());
    painter->restore();
    paintLive(painter, painted);
}

QWidget* LayerCache::source() const { return qobject_cast<QWidget*>(parent()); }

void LayerCache::repaintLive(QWidget& widget) {
    for (QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
        if (!w->graphicsEffect()) continue;
        auto* layer = qobject_cast<LayerCache*>(w->graphicsEffect());
        // Another effect in between draws the widget its own way.
        if (!layer || layer->source() != w || !w->parentWidget()) break;
        auto& live = layer->live_;
        live.erase(std::remove_if(live.begin(), live.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }),
                   live.end());
        if (std::find(live.begin(), live.end(), &widget) == live.end()) {
            // The picture shows it as it was: it is taken again without it.
            live.emplace_back(&widget);
            widget.update();
            return;
        }
        // From beneath: an update of the widget itself would drop the
        // picture. Qt repaints what lies above a widget it repaints, but not
        // what lies above an opaque child of a parent it repaints: the
        // layer's siblings beneath it are asked too.
        QWidget* parent = w->parentWidget();
        const QRect place(widget.mapTo(parent, QPoint()), widget.size());
        for (QObject* child : parent->children()) {
            if (child == w) break;
            auto* sibling = qobject_cast<QWidget*>(child);
            if (!sibling || sibling->isWindow() || !sibling->isVisible()) continue;
            if (const QRect overlap = place & sibling->geometry(); !overlap.isEmpty())
                sibling->update(overlap.translated(-sibling->pos()));
        }
        parent->update(place);
        return;
    }
    widget.update();
}

bool LayerCache::paintsOver(const QWidget* live) const {
    const QWidget* layer = source();
    if (!live || !layer || !live->isVisible()) return false;
    for (const QWidget* w = live; w != layer; w = w->parentWidget())
        if (!w || w->graphicsEffect()) return false;
    return true;
}

bool LayerCache::isLive(const QObject* object) const {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && std::any_of(live_.begin(), live_.end(), [this, widget](const QPointer<QWidget>& live) {
               return paintsOver(live) && (live == widget || live->isAncestorOf(widget));
           });
}

bool LayerCache::eventFilter(QObject* watched, QEvent* event) {
    // While the picture is taken, the live widgets paint nothing into it.
    if (taking_ && event->type() == QEvent::Paint && isLive(watched)) return true;
    return QGraphicsEffect::eventFilter(watched, event);
}

void LayerCache::takePicture() {
    const bool leavesOut =
        std::any_of(live_.begin(), live_.end(), [this](const QPointer<QWidget>& live) { return paintsOver(live); });
    if (leavesOut) {
        taking_ = true;
        qApp->installEventFilter(this);
    }
    picture_ = sourcePixmap(Qt::DeviceCoordinates, &offset_, QGraphicsEffect::NoPad);
    if (leavesOut) {
        qApp->removeEventFilter(this);
        taking_ = false;
    }
}

void LayerCache::paintLive(QPainter* painter, const QRegion& painted) {
    QWidget* layer = source();
    if (!layer) return;
    const QTransform transform = painter->deviceTransform();
    const bool shifted = transform.type() <= QTransform::TxTranslate;
    for (const QPointer<QWidget>& live : live_) {
        if (!paintsOver(live)) continue;
        // Painted along with a live ancestor.
        if (isLive(live->parentWidget())) continue;
        const QPoint at = live->mapTo(layer, QPoint());
        QRegion region(live->rect());
        if (!painted.isEmpty() && shifted) region &= painted.translated(-transform.map(QPointF(at)).toPoint());
        if (region.isEmpty()) continue;
        live->render(painter, at, region, QWidget::DrawChildren);
    }
}

} // namespace brightnook

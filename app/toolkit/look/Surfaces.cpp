#include "app/toolkit/look/Surfaces.h"

#include "app/toolkit/look/Blur.h"
#include "app/toolkit/look/TextLook.h"

#include <QCache>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brightnook::Surfaces {

QPainterPath continuousRect(const QRectF& rect, qreal cornerRadius) {
    QPainterPath path;
    const qreal r = std::clamp(cornerRadius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Continuous corners start bending earlier than a circular arc and meet
    // the straight edge without a kink: cubic corners whose handles reach
    // 1.28 r along each edge approximate that curve.
    const qreal k = std::min(1.28 * r, std::min(rect.width(), rect.height()) / 2);
    const qreal c = 0.3 * k; // how far the handles stay from the corner
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    path.moveTo(l + k, t);
    path.lineTo(rr - k, t);
    path.cubicTo(rr - c, t, rr, t + c, rr, t + k);
    path.lineTo(rr, b - k);
    path.cubicTo(rr, b - c, rr - c, b, rr - k, b);
    path.lineTo(l + k, b);
    path.cubicTo(l + c, b, l, b - c, l, b - k);
    path.lineTo(l, t + k);
    path.cubicTo(l, t + c, l + c, t, l + k, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

void panel(QPainter& painter, const QRectF& rect, qreal cornerRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRect(inner, cornerRadius);
    painter.fillPath(shape, QColor(0, 0, 0, qRound(0.26 * 255)));
    painter.setPen(QPen(TextLook::white(0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void glass(QPainter& painter, const QPainterPath& shape, bool interactive) {
    (void)interactive;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // An ultra-thin material over the dark window: a faint light veil above
    // a faint shade, so it reads on bright and dark backgrounds alike.
    painter.fillPath(shape, QColor(20, 18, 30, 56));
    QLinearGradient veil(shape.boundingRect().topLeft(), shape.boundingRect().bottomLeft());
    veil.setColorAt(0, QColor(255, 255, 255, 30));
    veil.setColorAt(1, QColor(255, 255, 255, 16));
    painter.fillPath(shape, veil);
    painter.setPen(QPen(TextLook::white(0.14), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void shadow(QPainter& painter, const QPainterPath& shape, const QColor& colour, qreal radius, QPointF offset) {
    if (colour.alpha() == 0 || shape.isEmpty()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF bounds = shape.boundingRect();
    const int margin = int(std::ceil(radius)) + 2;
    const QSize size(int(std::ceil((bounds.width() + 2 * margin) * ratio)),
                     int(std::ceil((bounds.height() + 2 * margin) * ratio)));
    if (size.width() > 4096 || size.height() > 4096) return;

    // The blurred coverage depends only on the shape's size and the radius.
    static QCache<QString, QImage> cache(64);
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(radius)
                            .arg(ratio)
                            .arg(qHash(QByteArray::number(shape.elementCount()) + QByteArray::number(shape.length())));
    QImage* mask = cache.object(key);
    if (!mask) {
        mask = new QImage(size, QImage::Format_Alpha8);
        mask->fill(0);
        {
            QPainter p(mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(ratio, ratio);
            p.translate(margin - bounds.left(), margin - bounds.top());
            p.fillPath(shape, Qt::black);
        }
        // A box blur of width w per pass has the spread of a Gaussian with
        // sigma = w / sqrt(12) · sqrt(3); radius / 2 is the usual sigma.
        Blur::boxBlur(*mask, std::max(1, int(std::lround(radius * ratio / 2.0))), Blur::Edge::transparent);
        cache.insert(key, mask);
    }
    QImage tinted(mask->size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(0, 0, *mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), colour);
    }
    tinted.setDevicePixelRatio(ratio);
    painter.drawImage(bounds.topLeft() - QPointF(margin, margin) + offset, tinted);
}

} // namespace brightnook::Surfaces

namespace brightnook {

PanelWidget::PanelWidget(qreal cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void PanelWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Surfaces::panel(painter, rect(), cornerRadius_);
}

} // namespace brightnook

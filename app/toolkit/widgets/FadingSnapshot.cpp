/*
 * Lays a picture over a widget as a child that ignores the mouse, and fades it out with a spring,
 * optionally shrinking it about its centre. A frame timer repaints it until the spring settles,
 * then the widget deletes itself.
 */
#include "app/toolkit/widgets/FadingSnapshot.h"

#include <QPainter>

#include <algorithm>

namespace brightnook {

FadingSnapshot::FadingSnapshot(QWidget* over, QPixmap picture, Spring spring, QPoint at)
    : QWidget(over), picture_(std::move(picture)), frames_([this] {
          // Once the fade has settled, the widget schedules its own deletion; answering false
          // stops the timer.
          if (!amount_.isAnimating(animationNow())) {
              deleteLater();
              return false;
          }
          update();
          return true;
      }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    // A null picture makes the snapshot as large as `over`; otherwise it takes the picture's size
    // in logical pixels.
    const QSize size = picture_.isNull() ? over->size() : picture_.deviceIndependentSize().toSize();
    setGeometry(QRect(at, size));
    amount_.animate(0, spring, animationNow());
    frames_.start();
    show();
    raise();
}

void FadingSnapshot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double shown = std::clamp(amount_.value(animationNow()), 0.0, 1.0);
    painter.setOpacity(shown);
    if (shrinkTo_ != 1) {
        // The scale runs from shrinkTo_ at nothing shown to 1 at fully shown. With shrinkTo_ at
        // 0.9 and half shown, it is 0.95, about the centre.
        const double scale = shrinkTo_ + (1 - shrinkTo_) * shown;
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    painter.drawPixmap(0, 0, picture_);
}

} // namespace brightnook

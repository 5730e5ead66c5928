#include "app/shell/widgets/CoverEffect.h"

#include "app/shell/look/Blur.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brightnook {

CoverEffect::CoverEffect(QObject* parent)
    : LayerCache(parent), frames_([this] {
          update();
          return amount_.isAnimating(animationNow());
      })
{
}

void CoverEffect::setCovered(bool covered)
{
    if (covered == covered_) return;
    covered_ = covered;
    amount_.animate(covered ? 1 : 0, Spring{0.5, 1.0}, animationNow());
    frames_.start();
    update();
}

double CoverEffect::blurRadius() const
{
    return fullBlur * std::clamp(amount_.value(animationNow()), 0.0, 1.0);
}

double CoverEffect::opacity() const
{
    return 1.0 - (1.0 - fullOpacity) * std::clamp(amount_.value(animationNow()), 0.0, 1.0);
}

void CoverEffect::draw(QPainter* painter)
{
    const double radius = blurRadius();
    const double alpha = opacity();
    if (radius < 0.5 && alpha > 0.999) {
        // Uncovered, the aurora's frames only lay the row's kept picture down again.
        drawCached(painter);
        return;
    }
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;

    // Blur a quarter-size copy and scale it back up: the result is as soft
    // and costs a sixteenth of the work.
    constexpr int factor = 4;
    const qreal ratio = source.devicePixelRatio();
    // A box of half-width s, applied three times, spreads about as far as a
    // Gaussian blur of radius 2s.
    const int box = int(std::lround(radius * ratio / (2.0 * factor)));
    QImage small(std::max(1, source.width() / factor), std::max(1, source.height() / factor),
                 QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        QPainter shrink(&small);
        shrink.setRenderHint(QPainter::SmoothPixmapTransform);
        shrink.drawPixmap(small.rect(), source);
    }
    Blur::boxBlur(small, box, Blur::Edge::extend);

    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(painter->opacity() * alpha);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRect(offset, source.size()), small);
    painter->restore();
}

} // namespace brightnook

#include "app/toolkit/widgets/CoverEffect.h"

#include "app/toolkit/look/Blur.h"

#include "app/toolkit/look/SmallBlends.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace brightnook {

CoverEffect::CoverEffect(QObject* parent)
    : LayerCache(parent), frames_([this] {
          const bool moving = amount_.isAnimating(animationNow());
          // The row may have changed while it glided: the settled picture is made from the row as it is.
          if (!moving && covered_) lookDue_ = true;
          update();
          return moving;
      }) {
    looks_.setInterval(lookInterval);
    // The look runs with the next frame that draws the row.
    connect(&looks_, &QTimer::timeout, this, [this] {
        ++lookChecks_;
        if (blurred_.isNull()) return;
        // Qt lets go of its copy of the row's last picture as soon as
        // anything in the row asks to be repainted: while it still shares
        // it, the row is drawn as it was, and there is nothing to look at.
        if (!taken_.isNull() && !taken_.isDetached()) return;
        lookDue_ = true;
        update();
    });
}

void CoverEffect::setCovered(bool covered) {
    if (covered == covered_) return;
    covered_ = covered;
    amount_.animate(covered ? 1 : 0, Spring{0.5, 1.0}, animationNow());
    if (covered) {
        // The row as it is now: the glide fades to its blurred picture.
        invalidate();
        looks_.start();
    } else {
        looks_.stop();
    }
    frames_.start();
    update();
}

double CoverEffect::amount() const { return std::clamp(amount_.value(animationNow()), 0.0, 1.0); }

double CoverEffect::blurRadius() const { return fullBlur * amount(); }

double CoverEffect::opacity() const { return 1.0 - (1.0 - fullOpacity) * amount(); }

void CoverEffect::invalidate() {
    sharp_ = {};
    blurred_ = {};
    taken_ = {};
}

void CoverEffect::blur(const QImage& sharp) {
    // Blur a quarter-size copy and scale it back up once: the result is as
    // soft and costs a sixteenth of the work.
    constexpr int factor = 4;
    const qreal ratio = sharp.devicePixelRatio();
    // A box of half-width s, applied three times, spreads about as far as a
    // Gaussian blur of radius 2s.
    const int box = int(std::lround(fullBlur * ratio / (2.0 * factor)));
    QImage small(std::max(1, sharp.width() / factor), std::max(1, sharp.height() / factor),
                 QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        QPainter shrink(&small);
        shrink.setRenderHint(QPainter::SmoothPixmapTransform);
        shrink.drawImage(small.rect(), sharp);
    }
    Blur::boxBlur(small, box, Blur::Edge::extend);
    sharp_ = sharp;
    blurred_ = small.scaled(sharp.width(), sharp.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    blurred_.setDevicePixelRatio(1);
    ++blurCount_;
}

bool CoverEffect::lookAtRow() {
    auto* row = qobject_cast<QWidget*>(parent());
    if (!covered_ || !row || !row->isVisible() || blurred_.isNull()) return false;
    const int before = blurCount_;
    lookDue_ = true;
    row->repaint();
    lookDue_ = false;
    return blurCount_ > before;
}

void CoverEffect::look(const QImage& sharp) {
    lookDue_ = false;
    if (sharp.size() != sharp_.size() || sharp == sharp_) return;
    blur(sharp);
}

void CoverEffect::draw(QPainter* painter) {
    const double now = animationNow();
    const bool gliding = amount_.isAnimating(now);
    if (!covered_ && !gliding) {
        invalidate();
        drawCached(painter);
        return;
    }
    const double share = amount();
    const QRect place = sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect();
    if (place != place_) {
        invalidate();
        place_ = place;
    }

    // While gliding the sharp row is drawn afresh; settled, only the kept picture is.
    QImage sharp;
    QPoint offset = place_.topLeft();
    if (gliding || blurred_.isNull() || lookDue_) {
        taken_ = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        ++rowDrawings_;
        sharp = taken_.toImage();
        if (sharp.isNull()) return;
        sharp.setDevicePixelRatio(1);
        if (blurred_.isNull() || blurred_.size() != sharp.size())
            blur(sharp);
        else if (lookDue_)
            look(sharp);
    }

    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(painter->opacity() * opacity());
    if (gliding && share < 0.999) {
        // An exact cross-fade, sharp × (1 − share) + blurred × share, dimmed as a whole.
        QImage mix(blurred_.size(), QImage::Format_ARGB32_Premultiplied);
        mix.fill(Qt::transparent);
        {
            QPainter blend(&mix);
            blend.setOpacity(1 - share);
            blend.drawImage(0, 0, sharp);
            blend.setCompositionMode(QPainter::CompositionMode_Plus);
            blend.setOpacity(share);
            blend.drawImage(0, 0, blurred_);
        }
        SmallBlends::drawImage(*painter, QRect(offset, mix.size()), mix);
    } else {
        SmallBlends::drawImage(*painter, QRect(offset, blurred_.size()), blurred_);
    }
    painter->restore();
}

} // namespace brightnook

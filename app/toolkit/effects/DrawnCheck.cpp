/*
 * Draws a ring and tick that animate in when the widget first shows. `state()` maps elapsed
 * seconds to drawn fractions of ring and tick plus a spring-driven scale, and `paintCheck` draws
 * such a state around a centre. Shadows of the disc, the full ring and the full tick are blurred
 * once per pixel ratio in `renderShadows`, then clipped to the drawn part of a partial stroke.
 * `showEvent` or `restart` records `started_` and starts `frames_`, which repaints until the
 * longer of 0.68 s and the spring's settling time has passed. After that, `paintEvent` paints the
 * check once into `settledPicture_` and lays that image down on later repaints; `setTheme` drops
 * the shadow and picture caches.
 */
#include "app/toolkit/effects/DrawnCheck.h"

#include "app/toolkit/effects/EffectMath.h"
#include "app/toolkit/look/SmallBlends.h"
#include "app/toolkit/look/Surfaces.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

const Spring popSpring{0.5, 0.5};
// Blur radius of the stroke shadows; it also sets how far `shadowReach` extends.
constexpr double shadowRadius = 20;
// The tick's box sits 26 px in from each side of the 104 px box, leaving 52 × 52.
constexpr double inset = 26;

using effects::canvas;

QRectF box() {
    // Centred on the origin, so `paintCheck` can translate to the centre and scale the pop about
    // it.
    return {-DrawnCheck::side / 2.0, -DrawnCheck::side / 2.0, double(DrawnCheck::side), double(DrawnCheck::side)};
}

// The ring from the top, clockwise, as far as `fraction` (in the unturned frame).
QPainterPath ringPath(double fraction) {
    QPainterPath arc;
    if (fraction <= 0) return arc;
    QRectF r = box();
    // Laid out from 3 o'clock, turned back by 90° around the centre.
    QTransform turn;
    turn.rotate(-90);
    arc.arcMoveTo(r, 0);
    // A negative sweep runs clockwise on screen; a fraction of 0.25 sweeps from 3 to 6 o'clock,
    // which the turn makes 12 to 3. Fractions above 1 stop at a full circle.
    arc.arcTo(r, 0, -360 * std::min(fraction, 1.0));
    return turn.map(arc);
}

// The first `fraction` of the tick's length.
QPainterPath tickPath(double fraction) {
    const QPainterPath whole = DrawnCheck::checkPath(box().adjusted(inset, inset, -inset, -inset));
    QPainterPath part;
    if (fraction <= 0) return part;
    // Relies on `checkPath` being exactly three points: start, bend and end.
    const QPointF a = whole.elementAt(0), b = whole.elementAt(1), c = whole.elementAt(2);
    const double first = QLineF(a, b).length(), second = QLineF(b, c).length();
    // Spreads the length over both legs, so the pen moves at one speed. In the 52 px box the first
    // leg is about 26 px of about 79, so the bend comes about a third of the way in.
    double left = std::min(fraction, 1.0) * (first + second);
    part.moveTo(a);
    if (left <= first) {
        part.lineTo(a + (b - a) * (left / first));
        return part;
    }
    part.lineTo(b);
    left -= first;
    part.lineTo(b + (c - b) * (left / second));
    return part;
}

QLinearGradient accentGradient(const Theme& theme, const QRectF& r) {
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, theme.accent);
    gradient.setColorAt(1, theme.highlight);
    return gradient;
}

// Where a shadow of a partly drawn stroke shows: around the drawn part.
QPainterPath shadowReach(const QPainterPath& drawn) {
    QPainterPathStroker stroker;
    // Reaches 38 px (20 × 1.6 + 6) on either side of the drawn centreline.
    stroker.setWidth(2 * (shadowRadius * 1.6 + 6));
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(drawn);
}

} // namespace

DrawnCheck::State DrawnCheck::state(double elapsed) {
    // Before the start nothing is drawn, at scale 0.6.
    if (elapsed <= 0) return {0, 0, 0.6};
    // The ring eases over 0.5 s; the tick starts at 0.38 s and takes 0.3 s, ending at 0.68 s, the
    // floor used in the settle checks. The scale is 0.6 plus 0.4 of the spring's value.
    return {ease(Ease::easeOut, elapsed / 0.5), ease(Ease::easeOut, (elapsed - 0.38) / 0.3),
            0.6 + 0.4 * popSpring.value(elapsed)};
}

QPainterPath DrawnCheck::checkPath(const QRectF& rect) {
    const double w = rect.width(), h = rect.height();
    QPainterPath path;
    // Starts at the left edge just below mid-height, bends 36% across and 10% above the bottom,
    // and ends at the right edge 12% below the top.
    path.moveTo(rect.left(), rect.center().y() + 0.04 * h);
    path.lineTo(rect.left() + 0.36 * w, rect.bottom() - 0.1 * h);
    path.lineTo(rect.right(), rect.top() + 0.12 * h);
    return path;
}

DrawnCheck::DrawnCheck(QWidget* parent)
    : QWidget(parent),
      theme_(Theme::violet()),
      clock_(&animationNow),
      frames_(
          [this] {
              update();
              // Keeps ticking while visible, started, and short of the settle time.
              return isVisible() && started_ >= 0 && clock_() - started_ < std::max(0.68, popSpring.settlingDuration());
          },
          this) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DrawnCheck::setTheme(const Theme& theme) {
    theme_ = theme;
    // A ratio of 0 never matches a real device, so the next paint re-renders the shadows in the
    // new accent.
    cachedRatio_ = 0;
    settledPicture_ = QImage();
    update();
}

void DrawnCheck::restart() {
    // Hidden, it falls back to -1, and `showEvent` starts it on the next show.
    started_ = isVisible() ? clock_() : -1;
    if (started_ >= 0) frames_.start();
    update();
}

DrawnCheck::State DrawnCheck::currentState() const { return started_ < 0 ? state(0) : state(clock_() - started_); }

void DrawnCheck::setClock(std::function<double()> clock) {
    clock_ = clock ? std::move(clock) : std::function<double()>(&animationNow);
}

QSize DrawnCheck::sizeHint() const { return {side + 2 * shadowMargin, side + 2 * shadowMargin}; }

void DrawnCheck::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The three animations run once, when the check first comes on screen.
    if (started_ < 0) {
        started_ = clock_();
        frames_.start();
    }
}

void DrawnCheck::renderShadows(qreal ratio) {
    const double room = shadowMargin;
    // Canvases are 184 px square (side plus both margins), centred like the check.
    const QSizeF size(side + 2 * room, side + 2 * room);
    QColor colour = theme_.accent;
    colour.setAlphaF(0.7f);
    QPainterPath disc;
    disc.addEllipse(box());
    QPainterPathStroker ring;
    ring.setWidth(6);
    QPainterPathStroker tick;
    tick.setWidth(8);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    const std::tuple<QImage*, QPainterPath, double> shapes[] = {
        {&discShadow_, disc, 0.22},
        {&ringShadow_, ring.createStroke(ringPath(1)), 1.0},
        {&tickShadow_, tick.createStroke(tickPath(1)), 1.0},
    };
    for (const auto& [image, shape, opacity] : shapes) {
        *image = canvas(size, ratio);
        QPainter p(image);
        p.translate(size.width() / 2, size.height() / 2);
        QColor tint = colour;
        // Final alpha is 0.7 × opacity: 0.154 for the disc and 0.7 for the strokes, replacing the
        // alpha set above.
        tint.setAlphaF(float(0.7 * opacity));
        Surfaces::shadow(p, shape, tint, shadowRadius);
    }
    cachedRatio_ = ratio;
}

void DrawnCheck::paintCheck(QPainter& painter, QPointF centre, State state) {
    // Falls back to ratio 1 when the painter has no device.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (ratio != cachedRatio_) renderShadows(ratio);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(centre);
    // Scales after translating, so the pop grows about the centre and the shadows grow with it.
    painter.scale(state.pop, state.pop);

    // The shadows, blurred once; the strokes' are cut to what is drawn.
    const QSizeF shadowSize = discShadow_.deviceIndependentSize();
    const QPointF shadowAt(-shadowSize.width() / 2, -shadowSize.height() / 2);
    painter.drawImage(shadowAt, discShadow_);
    const QPainterPath ring = ringPath(state.circle);
    const QPainterPath tick = tickPath(state.tick);
    for (const auto& [image, drawn, fraction] :
         {std::tuple{&ringShadow_, ring, state.circle}, std::tuple{&tickShadow_, tick, state.tick}}) {
        // A stroke not yet begun casts no shadow; a finished one is drawn unclipped.
        if (fraction <= 0) continue;
        painter.save();
        if (fraction < 1) painter.setClipPath(shadowReach(drawn));
        painter.drawImage(shadowAt, *image);
        painter.restore();
    }

    const QRectF r = box();
    painter.setPen(Qt::NoPen);
    // The tinted disc at 0.22 opacity, the same weight as its shadow.
    painter.setOpacity(0.22);
    painter.setBrush(accentGradient(theme_, r));
    painter.drawEllipse(r);
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    if (state.circle > 0) {
        // The gradient turns with the ring.
        painter.save();
        painter.rotate(-90);
        QPen pen(QBrush(accentGradient(theme_, r)), 6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        QPainterPath arc;
        arc.arcMoveTo(r, 0);
        arc.arcTo(r, 0, -360 * std::min(state.circle, 1.0));
        painter.drawPath(arc);
        painter.restore();
    }
    if (state.tick > 0) {
        painter.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    }
    painter.restore();
}

bool DrawnCheck::isSettled() const {
    // Settled only once it has started and the longer of 0.68 s and the spring's settling time has
    // passed.
    return started_ >= 0 && clock_() - started_ >= std::max(0.68, popSpring.settlingDuration());
}

void DrawnCheck::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPointF centre = QRectF(rect()).center();
    if (!isSettled()) {
        // Drops the picture while animating, so a restarted check is painted fresh once it settles
        // again.
        settledPicture_ = QImage();
        paintCheck(painter, centre, currentState());
        return;
    }
    // Standing still, it is drawn once and its picture laid down after: what
    // falls past it repaints it many times a second.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    // The picture is redrawn only when the widget's pixel size or ratio changes.
    if (settledPicture_.size() != pixels || settledPicture_.devicePixelRatio() != ratio) {
        settledPicture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        settledPicture_.setDevicePixelRatio(ratio);
        settledPicture_.fill(Qt::transparent);
        QPainter picture(&settledPicture_);
        paintCheck(picture, centre, currentState());
    }
    SmallBlends::drawImage(painter, rect(), settledPicture_);
}

} // namespace brightnook

/*
 * Paints and animates a round push button that slowly swells and shrinks while shown and grows
 * under the pointer. The breath comes from breathingScale over the time since the first show, the
 * hover from a spring-driven AnimatedValue, and scale() blends the two. paintEvent rebuilds the
 * two blurred shadows whenever the pixel ratio changes, rasterises the face (gradient disc, shine,
 * outline and fitted title) once at the largest scale, then recomposes the scaled whole only when
 * the quantised Look changes. A frame timer drives repaints, ticking every 33 ms or at
 * FrameTimer's faster interval while the hover glides, and the motion gate decides whether
 * breathing may advance.
 */
#include "app/toolkit/effects/OrbButton.h"

#include "app/toolkit/effects/EffectMath.h"
#include "app/toolkit/effects/LayerCache.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/SmallBlends.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

const Spring hoverSpring{0.3, 0.6};
constexpr double breathStroke = 2.4; // seconds each way
constexpr double hoveredScale = 1.05;
constexpr double faceScale = hoveredScale; // the face is rasterised for the largest scale

using effects::canvas;

} // namespace

// The clock defaults to animationNow. The gate calls updateTimer whenever its verdict changes, and
// the frame timer keeps ticking only while frame() returns true.
OrbButton::OrbButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent),
      theme_(Theme::violet()),
      clock_(&animationNow),
      gate_(*this, [this] { updateTimer(); }),
      frames_([this] { return frame(); }, this) {
    setText(title);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    // The widget is always 176 + 2 × 56 = 288 logical pixels square; the margin holds the shadow's
    // blur.
    setFixedSize(sizeHint());
}

void OrbButton::setTitle(const QString& title) {
    // Returning early keeps the rasterised face when nothing changed.
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    face_ = QImage();
    update();
}

void OrbButton::setTheme(const Theme& theme) {
    // Returns early only when the themes compare equal and the accent and highlight colours, which
    // the face and shadows use, also match.
    if (theme == theme_ && theme.accent == theme_.accent && theme.highlight == theme_.highlight) return;
    theme_ = theme;
    // A zero ratio never matches a real one, so the next paint runs renderCaches, which also drops
    // the face.
    cachedRatio_ = 0;
    update();
}

void OrbButton::setReduceMotion(bool on) { gate_.setReduceMotion(on); }

void OrbButton::setClock(std::function<double()> clock) {
    // An empty function falls back to animationNow, so clock_ is always callable.
    clock_ = clock ? std::move(clock) : std::function<double()>(&animationNow);
}

QSize OrbButton::sizeHint() const { return {side + 2 * shadowMargin, side + 2 * shadowMargin}; }

QSize OrbButton::minimumSizeHint() const { return sizeHint(); }

// Even strokes rise from 0.985 toward 1.015 and odd strokes fall back. For example, elapsed 3.6 s
// is stroke 1.5: whole is 1, which is odd, so it returns 1.015 − 0.03 × the eased 0.5. Zero or
// negative elapsed returns the low end, 0.985.
double OrbButton::breathingScale(double elapsed) {
    if (elapsed <= 0) return 0.985;
    const double strokes = elapsed / breathStroke;
    const double whole = std::floor(strokes);
    const double eased = ease(Ease::easeInOut, strokes - whole);
    const bool rising = std::fmod(whole, 2.0) == 0;
    return rising ? 0.985 + 0.03 * eased : 1.015 - 0.03 * eased;
}

double OrbButton::hoverAmount(double now) const { return hover_.value(now); }

double OrbButton::scale(double now) const {
    double breath = 0.985;
    if (breathing_) breath = breathingScale(gate_.allowed() ? now - breathStart_ : breathFrozen_);
    const double h = hover_.value(now);
    return breath + (hoveredScale - breath) * h;
}

// Only points within 88 px of the centre press the button. A corner of the 288 px square lies
// about 204 px away, so clicks on the shadow margin are ignored.
bool OrbButton::hitButton(const QPoint& position) const {
    const QPointF d = QPointF(position) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= side / 2.0;
}

// The early return keeps a running spring from restarting. updateTimer then switches to the fast
// interval for the glide.
void OrbButton::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    hover_.animate(hovered ? 1 : 0, hoverSpring, clock_());
    updateTimer();
}

void OrbButton::mouseMoveEvent(QMouseEvent* event) {
    // Hover follows the circle, not the widget's rectangle.
    setHovered(hitButton(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void OrbButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void OrbButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Appearing starts the endless slow swell.
    if (!breathing_) {
        breathing_ = true;
        breathStart_ = clock_();
        breathFrozen_ = 0;
    }
    updateTimer();
}

void OrbButton::focusInEvent(QFocusEvent* event) {
    // Only Tab or Backtab focus shows the ring; focus by mouse or by code clears the flag.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void OrbButton::changeEvent(QEvent* event) {
    // Dropping the face makes the next paint rasterise the title again.
    if (event->type() == QEvent::FontChange) face_ = QImage();
    QAbstractButton::changeEvent(event);
}

bool OrbButton::frame() {
    // Each tick asks LayerCache to repaint this widget. The return value tells the timer whether
    // to keep running.
    LayerCache::repaintLive(*this);
    // Its slow breath needs 30 frames a second; a hover answers on every beat.
    const bool hovering = hover_.isAnimating(clock_());
    frames_.setInterval(hovering ? FrameTimer::interval : 33);
    // Ticking stops once the widget is hidden, or once motion is gated off and no hover glide
    // remains.
    return isVisible() && (gate_.allowed() || hovering);
}

void OrbButton::updateTimer() {
    // Applies the same rules as frame() to start or stop the timer from outside a tick; update()
    // then paints the current state once.
    frames_.setInterval(hover_.isAnimating(clock_()) ? FrameTimer::interval : 33);
    const bool needed = isVisible() && (gate_.allowed() || hover_.isAnimating(clock_()));
    if (needed)
        frames_.start();
    else
        frames_.stop();
    update();
}

void OrbButton::renderCaches(qreal ratio) {
    const QRectF circle(0, 0, side, side);
    QPainterPath round;
    round.addEllipse(circle);
    // The two shadows, blurred once each.
    const double room = shadowMargin;
    // The shadow path is offset by the margin, so a blur of radius up to 34 has 56 px of room on
    // each side of the 176 px circle.
    for (auto [image, opacity, radius] : {std::tuple{&calmShadow_, 0.5, 22.0}, std::tuple{&hoverShadow_, 0.85, 34.0}}) {
        *image = canvas(QSizeF(side + 2 * room, side + 2 * room), ratio);
        QPainter p(image);
        p.translate(room, room);
        QColor colour = theme_.accent;
        colour.setAlphaF(float(opacity));
        Surfaces::shadow(p, round, colour, radius);
    }
    // The face is kept at device pixels, so a new ratio invalidates it.
    face_ = QImage();
    cachedRatio_ = ratio;
}

void OrbButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (ratio != cachedRatio_) renderCaches(ratio);
    const double now = clock_();
    // Recording the elapsed breath on every allowed paint means that when the gate closes, scale()
    // keeps showing exactly this moment.
    if (breathing_ && gate_.allowed()) breathFrozen_ = now - breathStart_;

    if (face_.isNull()) {
        // A new face makes the kept composition stale.
        composed_ = QImage();
        // The face at the largest scale it is shown at, so it stays sharp.
        face_ = canvas(QSizeF(side * faceScale, side * faceScale), ratio);
        QPainter p(&face_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(faceScale, faceScale);
        const QRectF box(0, 0, side, side);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, theme_.accent);
        fill.setColorAt(1, theme_.highlight);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(box);
        // The shine is centred up and to the left, at (59.8, 38.7), with a radius of 110.
        QRadialGradient shine(QPointF(0.34 * side, 0.22 * side), 110);
        shine.setColorAt(0, TextLook::white(0.55));
        shine.setColorAt(1, TextLook::white(0));
        p.setBrush(shine);
        p.drawEllipse(box);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(TextLook::white(0.5), 1));
        // Insetting by half a pixel keeps the 1 px outline inside the disc.
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));

        // The title, shrunk down to 70 % of its size when it does not fit.
        const QRectF label = box.adjusted(16, 16, -16, -16);
        QTextOption option(Qt::AlignCenter);
        option.setWrapMode(QTextOption::WordWrap);
        QFont font = Fonts::rounded(24, QFont::DemiBold);
        // Sizes step down by 0.5 from 24 until the text fits the 144 px label box, within half a
        // pixel. If nothing fits, the font keeps the last size tried: 17 px, about 70 % of 24.
        for (double size = 24; size >= 24 * 0.7 - 1e-9; size -= 0.5) {
            font.setPixelSize(int(size));
            const QFontMetricsF metrics(font);
            const QRectF needed = metrics.boundingRect(label, Qt::AlignCenter | Qt::TextWordWrap, text());
            if (needed.width() <= label.width() + 0.5 && needed.height() <= label.height() + 0.5) break;
        }
        p.setFont(font);
        p.setPen(QColor::fromRgbF(0, 0, 0, 0.8f));
        p.drawText(label, text(), option);
    }

    // The button as it looks now, kept: the breath changes it by fractions
    // of a pixel from frame to frame, so it is composed again (scaled) only
    // once the scale has moved by a 512th or the hover, press or focus ring
    // changed; every other frame lays the kept picture down as it is.
    const double h = std::clamp(hover_.value(now), 0.0, 1.0);
    // Quantising makes tiny breath steps reuse the picture. For example, a scale of 0.985 becomes
    // lround(504.32) = 504 and a half hover becomes 128.
    const Look look{int(std::lround(scale(now) * 512)), int(std::lround(h * 255)), isDown(),
                    hasFocus() && keyboardFocus_};
    if (composed_.isNull() || !(look == composedLook_)) {
        compose(look, ratio);
        composedLook_ = look;
        ++compositions_;
    }
    painter.drawImage(QPointF(0, 0), composed_);
}

void OrbButton::compose(const Look& look, qreal ratio) {
    composed_ = canvas(QSizeF(size()), ratio);
    QPainter painter(&composed_);
    // The pictures' own edges are transparent: smoothing their rectangles'
    // edges would only triple the spans of every row.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Undoes the quantisation, so the picture shows the kept Look exactly.
    const double scale = look.scale / 512.0;
    const double h = look.hover / 255.0;
    const QPointF c = QRectF(rect()).center();
    const QSizeF shadowSize = calmShadow_.deviceIndependentSize();
    const QPointF shadowAt(c.x() - shadowSize.width() / 2, c.y() - shadowSize.height() / 2);
    // Band by band: a scaled picture blended over more rows at once would
    // be handed to Qt's thread pool.
    for (const QRect& band : SmallBlends::bands(QRegion(rect()), SmallBlends::logicalRows(painter))) {
        painter.save();
        painter.setClipRect(band);
        // Scaling about the centre makes the shadow, face and ring grow from the middle of the
        // widget.
        painter.translate(c);
        painter.scale(scale, scale);
        painter.translate(-c);
        // The calm and hover shadows crossfade by h; at each end only one of them is drawn.
        if (h < 1) {
            painter.setOpacity(1 - h);
            painter.drawImage(shadowAt, calmShadow_);
        }
        if (h > 0) {
            painter.setOpacity(h);
            painter.drawImage(shadowAt, hoverShadow_);
        }
        // A pressed button dims its face to 90 % opacity.
        painter.setOpacity(look.down ? 0.9 : 1.0);
        painter.drawImage(QRectF(c.x() - side / 2.0, c.y() - side / 2.0, side, side), face_);
        if (look.ring) {
            // A keyboard user sees where Space would press.
            painter.setOpacity(1);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(TextLook::white(0.85), 2));
            // The ring is 3 px outside the circle and is drawn under the same scale, so it
            // breathes with the button.
            painter.drawEllipse(QPointF(c), side / 2.0 + 3, side / 2.0 + 3);
        }
        // The restore undoes the clip and transform, so every band starts from the same state.
        painter.restore();
    }
}

} // namespace brightnook

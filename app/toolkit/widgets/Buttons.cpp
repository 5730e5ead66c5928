/*
 * Draws the two capsule looks and the button that wears them. Each look gives a capsule size from
 * its label, a scale from hover and press, and paints into a painter. CapsuleButton picks its
 * look's method through std::visit on its variant. Hover and press are springs: a frame timer
 * repaints while either moves. Each paint redraws the look into a cached image only when size,
 * pixel ratio, state, focus ring or text changed, then blends that image onto the widget.
 */
#include "app/toolkit/widgets/Buttons.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/SmallBlends.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Controls.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

// Straight-line blend: k at 0 gives a, k at 1 gives b; mix(1.0, 1.03, 0.5) is 1.015.
double mix(double a, double b, double k) { return a + (b - a) * k; }

// Scales about the centre, so a 100 by 40 rectangle at 1.03 becomes 103 by 41.2 with the same
// centre, and growth spills evenly into the margins.
QRectF scaled(const QRectF& rect, double scale) {
    const QPointF c = rect.center();
    return QRectF(c.x() - rect.width() * scale / 2, c.y() - rect.height() * scale / 2, rect.width() * scale,
                  rect.height() * scale);
}

} // namespace

// --- primary ----------------------------------------------------------------

QFont PrimaryButtonStyle::font() { return Fonts::rounded(15, QFont::DemiBold); }

QSizeF PrimaryButtonStyle::capsuleSize(const QString& label) const {
    // The label's advance is rounded up before the padding on both sides is added: 80.3 gives 81 +
    // 44 = 125 wide, 40 tall.
    return {std::ceil(QFontMetricsF(font()).horizontalAdvance(label)) + 2 * padding, height};
}

double PrimaryButtonStyle::scale(const ButtonState& state) const {
    // Press works on top of hover: fully hovered and fully pressed gives mix(1.03, 0.96, 1) =
    // 0.96; fully hovered and half pressed gives 0.995.
    return mix(mix(1.0, 1.03, state.hover), 0.96, state.press);
}

void PrimaryButtonStyle::paint(QPainter& painter, const QRectF& capsule, const QString& label,
                               const ButtonState& state) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied into the painter's opacity, so a fade set by whoever paints the button still
    // applies.
    painter.setOpacity(painter.opacity() * (state.enabled ? 1.0 : 0.45));
    const QRectF rect = scaled(capsule, scale(state));
    const QPainterPath shape = Surfaces::capsule(rect);

    QColor glow = theme.accent;
    glow.setAlphaF(float(mix(0.3, 0.6, state.hover)));
    // Glow alpha runs 0.3 to 0.6 and radius 10 to 18 with hover, 4 down. It is drawn before the
    // fill, so the fill lies over it.
    Surfaces::shadow(painter, shape, glow, std::round(mix(10, 18, state.hover)), QPointF(0, 4));

    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, theme.accent);
    gradient.setColorAt(1, theme.highlight);
    painter.fillPath(shape, gradient);
    painter.setPen(QPen(TextLook::white(0.35), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(shape);

    QFont f = font();
    painter.setFont(f);
    painter.setPen(QColor(0, 0, 0, qRound(0.82 * 255)));
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, label);
    painter.restore();
}

// --- secondary --------------------------------------------------------------

QFont SecondaryButtonStyle::font() { return Fonts::rounded(14, QFont::Medium); }

QSizeF SecondaryButtonStyle::capsuleSize(const QString& label) const {
    return {std::ceil(QFontMetricsF(font()).horizontalAdvance(label)) + 2 * padding, height};
}

double SecondaryButtonStyle::scale(const ButtonState& state) const { return mix(1.0, 0.97, state.press); }

void SecondaryButtonStyle::paint(QPainter& painter, const QRectF& capsule, const QString& label,
                                 const ButtonState& state) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!state.enabled) painter.setOpacity(painter.opacity() * 0.45);
    const QRectF rect = scaled(capsule, scale(state));
    // The half-pixel inset keeps the 1-wide outline inside the rectangle.
    const QPainterPath shape = Surfaces::capsule(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    // Hover is not animated in this look: it is on as soon as it is more than half.
    const double fill = state.hover > 0.5 ? 0.18 : 0.10;
    painter.fillPath(shape, TextLook::white(fill));
    painter.setPen(QPen(TextLook::white(0.14), 1));
    painter.drawPath(shape);
    painter.setFont(font());
    painter.setPen(TextLook::white(0.92));
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, label);
    painter.restore();
}

// --- the button ---------------------------------------------------------------

CapsuleButton::CapsuleButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), frames_([this] {
          // Each frame repaints and answers whether either spring is still moving.
          update();
          const double now = animationNow();
          return hover_.isAnimating(now) || press_.isAnimating(now);
      }) {
    setText(text);
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The pressed and released signals drive the press spring, so any press QAbstractButton
    // reports animates.
    connect(this, &QAbstractButton::pressed, this, [this] { setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { setPressed(false); });
}

void CapsuleButton::setLook(Look look) {
    look_ = std::move(look);
    // The cache check compares state, ring and text but not the look, so the picture is dropped
    // here to force a redraw.
    picture_ = QImage();
    updateGeometry();
    update();
}

QMargins CapsuleButton::margins() const {
    return std::visit([](const auto& style) { return style.margins(); }, look_);
}

QRectF CapsuleButton::capsuleRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(margins())); }

QSize CapsuleButton::sizeHint() const {
    // The widget's size is the look's capsule plus its margins. A secondary label 60.2 wide gives
    // 61 + 36 = 97 by 36, then 101 by 40 with its margins of 2.
    const QSizeF capsule = std::visit([this](const auto& style) { return style.capsuleSize(text()); }, look_);
    const QMargins m = margins();
    return QSize(int(std::ceil(capsule.width())) + m.left() + m.right(),
                 int(std::ceil(capsule.height())) + m.top() + m.bottom());
}

ButtonState CapsuleButton::currentState() const {
    const double now = animationNow();
    return {isEnabled(), hover_.value(now), press_.value(now)};
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    // What moves past the button (glitter, say) repaints it many times a
    // second: it is drawn once for each way it looks, and that picture is
    // laid down.
    const ButtonState state = currentState();
    const bool ring = showsFocusRing(*this);
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    // Hover and press are compared exactly. While a spring moves, every frame redraws; once
    // settled, the picture is reused.
    const bool same = picture_.size() == pixels && picture_.devicePixelRatio() == ratio &&
        pictureState_.enabled == state.enabled && pictureState_.hover == state.hover &&
        pictureState_.press == state.press && pictureRing_ == ring && pictureText_ == text();
    if (!same) {
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture_.setDevicePixelRatio(ratio);
        picture_.fill(Qt::transparent);
        QPainter painter(&picture_);
        // The look gets the unscaled capsule and applies its own scale inside paint.
        std::visit([&](const auto& style) { style.paint(painter, capsuleRect(), text(), state); }, look_);
        if (ring) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(255, 255, 255, 120), 1.5));
            // The ring lies 2 outside the unscaled capsule, in the margins, and does not follow
            // the hover or press scale.
            painter.drawPath(Surfaces::capsule(capsuleRect().adjusted(-2, -2, 2, 2)));
        }
        pictureState_ = state;
        pictureRing_ = ring;
        pictureText_ = text();
    }
    QPainter painter(this);
    SmallBlends::drawImage(painter, rect(), picture_);
}

// Only the capsule shape takes clicks. The margins kept for the shadow and the rounded corners do
// not.
bool CapsuleButton::hitButton(const QPoint& pos) const { return Surfaces::capsule(capsuleRect()).contains(pos); }

void CapsuleButton::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void CapsuleButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void CapsuleButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A button that becomes disabled loses its hover, so it does not stay lit.
        if (!isEnabled()) setHovered(false);
        update();
    }
    QAbstractButton::changeEvent(event);
}

void CapsuleButton::setHovered(bool hovered) {
    // A repeat of the same value returns early, so the spring is not restarted.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    // Only the primary look springs its hover. The secondary jumps straight to 0 or 1, which its
    // paint reads with a threshold at 0.5.
    if (std::holds_alternative<PrimaryButtonStyle>(look_))
        hover_.animate(hovered ? 1 : 0, Spring{0.25, 0.7}, animationNow());
    else
        hover_.set(hovered ? 1 : 0);
    animate();
}

void CapsuleButton::setPressed(bool pressed) {
    // There is no same-value check: each press and release starts the spring toward 1 or 0.
    press_.animate(pressed ? 1 : 0, Spring{0.2, 0.7}, animationNow());
    animate();
}

void CapsuleButton::animate() {
    frames_.start();
    update();
}

QLayout* besidePrimary(CapsuleButton* secondary) {
    auto* holder = new QVBoxLayout;
    const QMargins primary = PrimaryButtonStyle::margins(), own = SecondaryButtonStyle::margins();
    // Extra bottom room is the difference of each look's bottom-minus-top margin: primary 18 − 10
    // = 8, secondary 2 − 2 = 0, so 8 below the secondary. It is clamped at 0.
    holder->setContentsMargins(0, 0, 0, std::max(0, (primary.bottom() - primary.top()) - (own.bottom() - own.top())));
    holder->addWidget(secondary);
    return holder;
}

} // namespace brightnook

/*
 * Draws a progress bar whose fill glides to each new value. setValue cleans the value and springs
 * shown_ toward it, and the frame timer repaints while it moves. paintEvent draws a faint white
 * track and a fill from accent to highlight, currentFillWidth() wide. The widget is barHeight tall
 * plus glowMargin above and below, leaving room for the glow.
 */
#include "app/toolkit/widgets/ProgressCapsule.h"

#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Controls.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brightnook {

ProgressCapsule::ProgressCapsule(QWidget* parent)
    : QWidget(parent), theme_(Theme::violet()), frames_([this] {
          update();
          // Repaints and answers whether the glide is still running.
          return shown_.isAnimating(animationNow());
      }) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight + 2 * glowMargin);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ProgressCapsule::setValue(double value) {
    // NaN becomes 0 and other values are held to 0–1 before the comparison, so repeated
    // out-of-range values start no glide.
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, 0.0, 1.0);
    if (value == value_) return;
    value_ = value;
    shown_.animate(value, Spring{0.4, 1.0}, animationNow());
    frames_.start(); // stops by itself once the spring has settled
    update();
}

void ProgressCapsule::setTheme(const Theme& theme) {
    // Palettes with the same name may still differ in colour, so compare those.
    if (theme.name == theme_.name && theme.accent == theme_.accent && theme.highlight == theme_.highlight) return;
    theme_ = theme;
    update();
}

double ProgressCapsule::fillWidth(double available, double value) {
    if (available <= 0) return 0;
    // The negated test catches NaN as well as negative values.
    if (!(value >= 0)) value = 0;
    // At 6 % of 200 pixels the fill is 12. At 2 % it would be 4, so the 8-pixel stub is drawn
    // instead. A track narrower than 8 is filled whole.
    return std::min(available, std::max(available * std::min(value, 1.0), minimumFill));
}

double ProgressCapsule::currentFillWidth() const { return fillWidth(width(), shown_.value(animationNow())); }

QSize ProgressCapsule::sizeHint() const { return {160, barHeight + 2 * glowMargin}; }

QSize ProgressCapsule::minimumSizeHint() const { return {int(minimumFill), barHeight + 2 * glowMargin}; }

void ProgressCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, glowMargin, width(), barHeight);
    painter.fillPath(Surfaces::capsule(track), TextLook::white(0.14));

    const QRectF fill(0, glowMargin, currentFillWidth(), barHeight);
    const QPainterPath shape = Surfaces::capsule(fill);
    // Drawn before the gradient fill, so the fill lies on top.
    Surfaces::shadow(painter, shape, theme_.accent, 6);
    QLinearGradient gradient(fill.topLeft(), fill.bottomRight());
    gradient.setColorAt(0, theme_.accent);
    gradient.setColorAt(1, theme_.highlight);
    painter.fillPath(shape, gradient);
}

} // namespace brightnook

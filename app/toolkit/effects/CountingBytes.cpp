/*
 * Shows a byte figure that counts toward a target, in the unit and decimals chosen by `total_`,
 * with an optional blurred glow behind each character. `countTo` seeds `counter_` from the shown
 * `value_` and starts `frames_`, whose callback moves `value_` along the counter and repaints.
 * `setValue` stops the frames and jumps straight to a value. `sizeHint` and `paintEvent` both
 * reserve room for the final number from `Format::reading(total_)`, so the widget's width holds
 * steady during a count. Glow images are cached per character and per pixel ratio in
 * `glyphGlows_`, and are dropped when the glow or font changes.
 */
#include "app/toolkit/effects/CountingBytes.h"

#include "app/toolkit/look/Blur.h"
#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/model/Format.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace brightnook {

CountingBytes::CountingBytes(QWidget* parent)
    : QWidget(parent),
      clock_(&animationNow),
      frames_(
          [this] {
              // Each tick reads the clock once, so the shown value and the returned
              // still-animating flag refer to the same instant; that flag is what `frames_` gets
              // back from each tick.
              const double now = clock_();
              value_ = counter_.value(now);
              update();
              return counter_.isAnimating(now);
          },
          this) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Sets the accessible name and geometry for an empty figure before anything is counted.
    setTotal(0);
}

void CountingBytes::setTotal(std::int64_t total) {
    total_ = total;
    setAccessibleName(Format::bytes(total));
    updateGeometry();
    update();
}

void CountingBytes::setValue(double value) {
    // Stops a running count first, so its next tick cannot overwrite the jump.
    frames_.stop();
    counter_.set(value);
    value_ = value;
    update();
}

void CountingBytes::countTo(double target, double duration, Ease curve) {
    const double now = clock_();
    // Restarts from what is shown, so `countTo` during a count carries on from the current figure
    // instead of jumping.
    counter_.set(value_);
    counter_.animate(target, curve, duration, now);
    frames_.start();
}

void CountingBytes::setClock(std::function<double()> clock) {
    // An empty function falls back to `animationNow`, so `clock_` is always callable.
    clock_ = clock ? std::move(clock) : std::function<double()>(&animationNow);
}

QString CountingBytes::numberText(double value, std::int64_t total, const QLocale& locale) {
    const Format::ByteReading reading = Format::reading(total, locale);
    // Once the count reaches the total, it returns the exact final text, the same text `sizeHint`
    // measured.
    if (value >= double(total)) return reading.number;
    // Negative values are shown as 0.
    return reading.numberFor(std::max(0.0, value), locale);
}

QString CountingBytes::numberText() const { return numberText(value_, total_); }

// The unit comes from the total, not the current value, so it never changes mid-count.
QString CountingBytes::unitText() const { return QLatin1Char(' ') + Format::reading(total_).unit; }

void CountingBytes::setFill(const QBrush& fill) {
    fill_ = fill;
    update();
}

void CountingBytes::setGlow(const QColor& colour, qreal radius) {
    glowColour_ = colour;
    // A negative radius is clamped to 0, which makes `glowMargin` 0 and turns the glow off.
    glowRadius_ = std::max<qreal>(0, radius);
    // Cached glows were made with the old colour and radius.
    glyphGlows_.clear();
    update();
}

QSize CountingBytes::sizeHint() const {
    const QFont f = font();
    const QFontMetricsF metrics(f);
    const qreal width =
        DigitCells::width(f, Format::reading(total_).number) + spacing + DigitCells::width(f, unitText());
    const int margin = glowMargin();
    return {int(std::ceil(width)) + 2 * margin, int(std::ceil(metrics.ascent() + metrics.descent())) + 2 * margin};
}

int CountingBytes::glowMargin() const {
    // Margin for the blur on every side: a radius of 5 gives ceil(7.5) = 8 px. An invalid or fully
    // transparent colour gives 0, which skips glow drawing in `paintEvent`.
    return glowColour_.isValid() && glowColour_.alpha() > 0 ? int(std::ceil(glowRadius_ * 1.5)) : 0;
}

void CountingBytes::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        glyphGlows_.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

const QImage& CountingBytes::glyphGlow(const QString& glyph, qreal ratio) {
    // The cache holds a single ratio; painting at another ratio empties it.
    if (ratio != glowRatio_) {
        glyphGlows_.clear();
        glowRatio_ = ratio;
    }
    auto found = glyphGlows_.find(glyph);
    if (found != glyphGlows_.end()) return *found;
    // The glow of one character, its origin at (margin, margin + ascent):
    // digits sit in separate cells, so the figure's glow is the sum of theirs.
    const QFont f = font();
    const QFontMetricsF metrics(f);
    const int margin = glowMargin();
    const qreal width = metrics.horizontalAdvance(glyph) + 2 * margin;
    const qreal height = metrics.ascent() + metrics.descent() + 2 * margin;
    // Sized in device pixels: a glyph box 20 logical pixels wide at ratio 2 becomes 40 pixels.
    QImage image(QSize(int(std::ceil(width * ratio)), int(std::ceil(height * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        QPainterPath path;
        path.addText(QPointF(margin, margin + metrics.ascent()), f, glyph);
        p.fillPath(path, glowColour_);
    }
    // Blur radius is half the glow radius in device pixels, at least 1: radius 6 at ratio 2 gives
    // 6, and radius 1 at ratio 1 rounds 0.5 to 1.
    Blur::boxBlur(image, std::max(1, int(std::lround(glowRadius_ * ratio / 2.0))), Blur::Edge::transparent);
    // Lets `drawImage` place it at its logical size.
    image.setDevicePixelRatio(ratio);
    return *glyphGlows_.insert(glyph, image);
}

void CountingBytes::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont f = font();
    const QFontMetricsF metrics(f);
    const int margin = glowMargin();
    const qreal numberRoom = DigitCells::width(f, Format::reading(total_).number);
    const QString number = numberText();
    const QString unit = unitText();
    // Right-aligned in the room of the final figure, then the unit.
    const qreal baseline = (height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    // A number narrower than the final one starts further right by the difference, keeping its
    // right edge fixed.
    const qreal numberStart = margin + numberRoom - DigitCells::width(f, number);
    const qreal unitStart = margin + numberRoom + spacing;

    if (margin > 0) {
        const qreal ratio = devicePixelRatioF();
        // Moves each image so its origin point, (margin, margin + ascent), lands on the glyph's
        // baseline position.
        const QPointF shift(-margin, -margin - metrics.ascent());
        for (const auto& [text, start] : {std::pair{number, numberStart}, std::pair{unit, unitStart}})
            for (const DigitCells::Glyph& glyph : DigitCells::glyphs(f, text))
                painter.drawImage(QPointF(start + glyph.x, baseline) + shift, glyphGlow(glyph.text, ratio));
    }
    // Number and unit are joined into one path so a gradient fill spans both.
    QPainterPath text = DigitCells::path(f, number, QPointF(numberStart, baseline));
    text.addPath(DigitCells::path(f, unit, QPointF(unitStart, baseline)));
    painter.fillPath(text, fill_);
}

} // namespace brightnook

/*
 * Draws one centred line of text through DigitCells and animates each change between texts.
 * setText keeps the outgoing text in leaving_ and drives roll_ from 0 to 1 with the frame timer.
 * paintEvent reads roll_ at the current animation time to place every glyph, so the timer only has
 * to repaint. Once the roll is done, or when there was nothing to leave, the text is drawn
 * plainly.
 */
#include "app/diskmap/DigitLine.h"

#include "app/toolkit/look/DigitCells.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace brightnook {

// Each frame repaints and returns whether the roll is still animating, which is what keeps the
// timer going.
DigitLine::DigitLine(const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent), font_(font), colour_(colour), frames_([this] {
          update();
          return isRolling();
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool DigitLine::isRolling() const { return roll_.isAnimating(animationNow()); }

void DigitLine::setText(const QString& text) {
    if (text == text_) return;
    // Measured before text_ changes: only a wider text asks the layout for more room, so a
    // shrinking count keeps its width and stays centred in it.
    const bool wider = DigitCells::width(font_, text) > DigitCells::width(font_, text_);
    // A change during a roll starts a new one from what is on screen now.
    if (isVisible() && !text_.isEmpty()) {
        leaving_ = text_;
        roll_.set(0);
        roll_.animate(1, Ease::easeOut, rollSeconds, animationNow());
        frames_.start();
    }
    text_ = text;
    if (wider) updateGeometry();
    update();
}

QSize DigitLine::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return {int(std::ceil(DigitCells::width(font_, text_))) + 2, int(std::ceil(metrics.height()))};
}

void DigitLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour_);
    const QFontMetricsF metrics(font_);
    // Centres the glyphs' ink band: with a height of 30, an ascent of 15 and a descent of 5, the
    // baseline sits at 20.
    const qreal baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    auto startOf = [&](const QString& text) { return (width() - DigitCells::width(font_, text)) / 2; };
    const double done = roll_.value(animationNow());
    if (done >= 1 || leaving_.isEmpty()) {
        DigitCells::draw(painter, font_, text_, QPointF(startOf(text_), baseline));
        return;
    }
    // Characters are matched from the end, where a count's low digits are;
    // those that stay the same at the same place stand still.
    const auto now = DigitCells::glyphs(font_, text_);
    const auto before = DigitCells::glyphs(font_, leaving_);
    const qreal nowStart = startOf(text_), beforeStart = startOf(leaving_);
    const qreal rise = metrics.height() * 0.6;
    painter.setFont(font_);
    // Example: from "1,234" to "1,235", the glyphs "1,23" stand still when they land at the same
    // place within half a point, and only the last digit rolls.
    auto same = [&](std::size_t fromEnd) {
        if (fromEnd >= now.size() || fromEnd >= before.size()) return false;
        const auto& a = now[now.size() - 1 - fromEnd];
        const auto& b = before[before.size() - 1 - fromEnd];
        return a.text == b.text && std::abs((nowStart + a.x) - (beforeStart + b.x)) < 0.5;
    };
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (same(before.size() - 1 - i)) continue;
        painter.setOpacity(1 - done);
        painter.drawText(QPointF(beforeStart + before[i].x, baseline - rise * done), before[i].text);
    }
    // Still glyphs stay opaque on the baseline; the others fade in while rising from `rise` below
    // it.
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool still = same(now.size() - 1 - i);
        painter.setOpacity(still ? 1.0 : done);
        painter.drawText(QPointF(nowStart + now[i].x, baseline + (still ? 0 : rise * (1 - done))), now[i].text);
    }
}

} // namespace brightnook

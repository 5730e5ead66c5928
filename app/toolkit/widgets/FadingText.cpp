/*
 * Draws one centred line of text that cross-fades when it changes. setText moves the old text into
 * previous_ and runs fade_ from 0 to 1, and the frame timer repaints during the fade. paintEvent
 * draws the old text at 1 − amount and the new text at amount, each cut in the middle to fit the
 * width.
 */
#include "app/toolkit/widgets/FadingText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace brightnook {

FadingText::FadingText(QWidget* parent)
    : QWidget(parent), frames_([this] {
          update();
          // Repaints each frame and answers whether the fade is still running.
          return fade_.isAnimating(animationNow());
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FadingText::setText(const QString& text) {
    if (text == text_) return;
    previous_ = text_;
    text_ = text;
    // A hidden widget has nothing to watch, so the new text is shown at full strength and is
    // already settled when the widget appears.
    if (isVisible()) {
        fade_.set(0);
        fade_.animate(1, Ease::easeInOut, fadeDuration, animationNow());
        frames_.start();
    } else {
        fade_.set(1);
    }
    updateGeometry();
    update();
}

void FadingText::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void FadingText::setMaximumTextWidth(int maxWidth) {
    maxWidth_ = maxWidth;
    updateGeometry();
    update();
}

bool FadingText::isFading() const { return fade_.isAnimating(animationNow()); }

QString FadingText::elided(const QString& text) const {
    // Uses the smaller of the set maximum and the real width; max(1, width()) keeps the room
    // positive before the first layout.
    const int room = std::min(maxWidth_, std::max(1, width()));
    return fontMetrics().elidedText(text, Qt::ElideMiddle, room);
}

QString FadingText::shownText() const { return elided(text_); }

QSize FadingText::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // Asks for the wider of the two texts, so the outgoing one is not cut while it fades.
    const int wide = std::max(metrics.horizontalAdvance(text_), metrics.horizontalAdvance(previous_)) + 2;
    return {std::min(maxWidth_, wide), metrics.height()};
}

QSize FadingText::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void FadingText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) updateGeometry();
}

void FadingText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(colour_);
    const double amount = std::clamp(fade_.value(animationNow()), 0.0, 1.0);
    const QRect line = rect();
    // Skips the outgoing text once the fade is done, or when there was no earlier text.
    if (amount < 1 && !previous_.isEmpty()) {
        painter.setOpacity(1 - amount);
        painter.drawText(line, Qt::AlignCenter, elided(previous_));
    }
    painter.setOpacity(amount);
    painter.drawText(line, Qt::AlignCenter, elided(text_));
}

} // namespace brightnook

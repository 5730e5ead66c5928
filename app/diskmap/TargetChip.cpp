/*
 * Paints a fixed-height capsule button holding a symbol and one line of text, and takes its width
 * from that text. setCurrent and setTheme only store their value and repaint. The capsule shape,
 * not the widget's rectangle, decides where a press counts.
 */
#include "app/diskmap/TargetChip.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Controls.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace brightnook {

namespace {

// sizeHint and paintEvent both use the side of the symbol's square and the gap after it, so the
// measured width matches what is drawn.
constexpr qreal symbolSide = 14;
constexpr qreal gap = 6;

// This one font serves both measuring and painting; if they differed, the text would be clipped or
// leave slack.
QFont chipFont() { return Fonts::system(13, QFont::Medium); }

} // namespace

TargetChip::TargetChip(const QString& symbol, const QString& text, const Theme& theme, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), theme_(theme) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(chipHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TargetChip::setCurrent(bool current) {
    // Setting the same state again skips the repaint.
    if (current == current_) return;
    current_ = current;
    update();
}

void TargetChip::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

QSize TargetChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    // For example, a text 80.3 wide gives 14 + 14 + 14 + 6 + 80.3 = 128.3, which ceil rounds up to
    // 129.
    return {int(std::ceil(2 * padding + symbolSide + gap + metrics.horizontalAdvance(text()))), chipHeight};
}

// Presses in the rectangle's corners, outside the rounded ends, are not clicks.
bool TargetChip::hitButton(const QPoint& pos) const { return Surfaces::capsule(QRectF(rect())).contains(pos); }

void TargetChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, inside the widget.
    const QPainterPath capsule = Surfaces::capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillPath(capsule, TextLook::white(current_ ? 0.22 : 0.07));
    // While pressed, a second light layer goes over the base fill.
    if (isDown()) painter.fillPath(capsule, TextLook::white(0.08));
    QColor stroke = current_ ? theme_.accent : QColor(Qt::white);
    stroke.setAlphaF(current_ ? 0.7f : 0.1f);
    // The folder chip has no outline: only a target chip can be current.
    if (current_ || !symbol_.startsWith(QLatin1String("folder.badge"))) painter.strokePath(capsule, QPen(stroke, 1));
    // The 2-pixel focus ring is drawn last, over any outline.
    if (showsFocusRing(*this)) painter.strokePath(capsule, QPen(theme_.accent, 2));

    const qreal top = (height() - symbolSide) / 2;
    Symbols::paint(painter, QRectF(padding, top, symbolSide, symbolSide), symbol_, Qt::white);
    painter.setFont(chipFont());
    painter.setPen(Qt::white);
    // The text starts after the symbol and the gap and stops before the right padding. At a width
    // of 129 it gets 129 - 28 - 14 - 6 = 81.
    const QRectF textRect(padding + symbolSide + gap, 0, width() - 2 * padding - symbolSide - gap, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace brightnook

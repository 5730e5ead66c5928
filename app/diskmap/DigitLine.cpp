#include "app/diskmap/DigitLine.h"

#include "app/shell/look/DigitCells.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace brightnook {

DigitLine::DigitLine(const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent), font_(font), colour_(colour) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DigitLine::setText(const QString& text) {
    if (text == text_) return;
    const bool wider = DigitCells::width(font_, text) > DigitCells::width(font_, text_);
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
    const qreal x = (width() - DigitCells::width(font_, text_)) / 2;
    const qreal baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    DigitCells::draw(painter, font_, text_, QPointF(x, baseline));
}

} // namespace brightnook

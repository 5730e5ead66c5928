#include "app/toolkit/look/TextLook.h"

#include "app/toolkit/look/DigitCells.h"

#include <QPainter>

#include <cmath>

namespace brightnook {

QColor TextLook::white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

QLabel* TextLook::label(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    result->setTextFormat(Qt::PlainText);
    return result;
}

FigureLabel::FigureLabel(const QFont& font, const QColor& colour, QWidget* parent) : QLabel(parent) {
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    setTextFormat(Qt::PlainText);
}

QSize FigureLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {static_cast<int>(std::ceil(DigitCells::width(font(), text()))) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize FigureLabel::minimumSizeHint() const { return sizeHint(); }

void FigureLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const qreal width = DigitCells::width(font(), text());
    qreal x = area.left();
    if (alignment() & Qt::AlignRight)
        x = area.right() + 1 - width;
    else if (alignment() & Qt::AlignHCenter)
        x = area.left() + (area.width() - width) / 2;
    const QFontMetricsF metrics(font());
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    DigitCells::draw(painter, font(), text(), QPointF(x, baseline));
}

ElidedLabel::ElidedLabel(const QFont& font, const QColor& colour, QWidget* parent) : QLabel(parent) {
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::oneLine() const {
    // Line breaks and other controls of odd names show as blanks, on one line.
    QString line = text();
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(oneLine(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(oneLine()) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), shownText());
}

} // namespace brightnook

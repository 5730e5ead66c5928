#include "app/diskmap/CrumbButton.h"

#include "app/toolkit/widgets/SymbolView.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace brightnook {

CrumbButton::CrumbButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), colour_(colour) {
    setText(text);
    setFont(font);
    setToolTip(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CrumbButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height()))};
}

void CrumbButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor colour = colour_;
    // The pointer over an enabled crumb lifts it towards white.
    if (hovered_ && isEnabled()) colour.setAlphaF(std::min(1.0f, colour.alphaF() + 0.3f));
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void CrumbButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void CrumbButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

QWidget* CrumbButton::chevron(qreal side, double opacity, QWidget* parent) {
    auto* view =
        new SymbolView(QStringLiteral("chevron.right"), QColor::fromRgbF(1, 1, 1, float(opacity)), side, parent);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    return view;
}

} // namespace brightnook

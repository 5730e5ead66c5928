#include "app/diskmap/CrumbButton.h"

#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/SymbolView.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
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

void CrumbButton::setTextWidth(qreal width) {
    if (width == textWidth_) return;
    textWidth_ = width;
    updateGeometry();
    update();
}

QString CrumbButton::shownText() const {
    if (textWidth_ < 0) return text();
    return QFontMetricsF(font()).elidedText(text(), Qt::ElideMiddle, textWidth_);
}

QSize CrumbButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(shownText()))) + 2, int(std::ceil(metrics.height()))};
}

qreal CrumbButton::fittedWidth(qreal natural, qreal room, qreal floor) {
    if (natural <= room) return -1;
    return std::max(room, std::min(natural, floor));
}

void CrumbButton::fitRow(QBoxLayout& row, int width) {
    QList<CrumbButton*> crumbs;
    for (int i = 0; i < row.count(); ++i) {
        QWidget* widget = row.itemAt(i)->widget();
        // Widgets just added to a shown row wait for their first show, and
        // until then the row lays them out as if they were not there: a fit
        // made now must count them, as the row will once they are shown.
        if (widget && widget->isHidden() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
        if (auto* crumb = qobject_cast<CrumbButton*>(widget)) crumbs.append(crumb);
    }
    // Every name stays whole: a path wider than the row has its far end
    // beyond the row's start (the row shows its end and fades where more
    // lies), so the folder in view and those nearest it are read whole.
    for (CrumbButton* crumb : crumbs) crumb->setTextWidth(-1);
    if (crumbs.isEmpty()) return;
    // Only the last, alone wider than the row beside the chevron before it
    // and what follows it, is cut to that room.
    CrumbButton* last = crumbs.back();
    const int at = row.indexOf(last);
    qreal around = last->sizeHint().width() - QFontMetricsF(last->font()).horizontalAdvance(last->text());
    for (int i = 0; i < row.count(); ++i) {
        if (i < at - 1 || i == at) continue;
        QLayoutItem* item = row.itemAt(i);
        if (item->widget() && item->widget()->isHidden()) continue;
        const int itemWidth = item->sizeHint().width();
        if (itemWidth > 0) around += itemWidth + row.spacing();
    }
    const QFontMetricsF metrics(last->font());
    last->setTextWidth(fittedWidth(metrics.horizontalAdvance(last->text()), width - around,
                                   metrics.horizontalAdvance(QStringLiteral("Ab…"))));
}

void CrumbButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor colour = colour_;
    // The pointer over an enabled crumb lifts it towards white.
    if (hovered_ && isEnabled()) colour.setAlphaF(std::min(1.0f, colour.alphaF() + 0.3f));
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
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
    auto* view = new SymbolView(QStringLiteral("chevron.right"), TextLook::white(opacity), side, parent);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    return view;
}

} // namespace brightnook

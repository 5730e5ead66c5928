#include "app/diskmap/CrumbButton.h"

#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/SymbolView.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>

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

namespace {

// The largest cap (not below `floor`) under which the widths, each capped,
// sum to at most `budget`; `floor` when even that is too much.
qreal capFor(const std::vector<qreal>& widths, qreal budget, qreal floor) {
    auto total = [&](qreal cap) {
        qreal sum = 0;
        for (qreal w : widths) sum += std::min(w, std::max(cap, floor));
        return sum;
    };
    qreal low = floor, high = floor;
    for (qreal w : widths) high = std::max(high, w);
    if (total(low) > budget) return floor;
    for (int step = 0; step < 40; ++step) {
        const qreal middle = (low + high) / 2;
        (total(middle) <= budget ? low : high) = middle;
    }
    return low;
}

} // namespace

std::vector<qreal> CrumbButton::fittedWidths(const std::vector<qreal>& natural, qreal available, qreal floor) {
    std::vector<qreal> widths(natural.size(), -1);
    qreal sum = 0;
    for (qreal w : natural) sum += w;
    if (sum <= available || natural.size() < 2) {
        if (natural.size() == 1 && sum > available) widths[0] = std::max(available, std::min(natural[0], floor));
        return widths;
    }
    const std::size_t last = natural.size() - 1;
    const qreal ends = natural.front() + natural.back();
    // The middle crumbs first, keeping the first and the last whole.
    const std::vector<qreal> middle(natural.begin() + 1, natural.end() - 1);
    qreal cap = capFor(middle, available - ends, floor);
    qreal middleSum = 0;
    for (std::size_t i = 1; i < last; ++i) {
        const qreal shown = std::min(natural[i], std::max(cap, floor));
        if (shown < natural[i]) widths[i] = shown;
        middleSum += shown;
    }
    if (middleSum + ends <= available) return widths;
    // Then the first and the last.
    cap = capFor({natural.front(), natural.back()}, available - middleSum, floor);
    for (std::size_t i : {std::size_t(0), last}) {
        const qreal shown = std::min(natural[i], std::max(cap, floor));
        if (shown < natural[i]) widths[i] = shown;
    }
    return widths;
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
    if (crumbs.isEmpty()) return;
    std::vector<qreal> natural;
    qreal crumbsWidth = 0;
    for (CrumbButton* crumb : crumbs) {
        crumb->setTextWidth(-1);
        natural.push_back(QFontMetricsF(crumb->font()).horizontalAdvance(crumb->text()));
        crumbsWidth += crumb->sizeHint().width();
    }
    row.invalidate();
    // Chevrons, spacing and whatever else the row holds keep their width.
    const qreal others = row.sizeHint().width() - crumbsWidth;
    const qreal slack = crumbsWidth - std::accumulate(natural.begin(), natural.end(), qreal(0));
    const QFontMetricsF metrics(crumbs.front()->font());
    const qreal floor = metrics.horizontalAdvance(QStringLiteral("Ab…"));
    const std::vector<qreal> widths = fittedWidths(natural, width - others - slack, floor);
    for (int i = 0; i < crumbs.size(); ++i) crumbs[i]->setTextWidth(widths[std::size_t(i)]);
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

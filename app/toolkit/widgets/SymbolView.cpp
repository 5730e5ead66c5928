/*
 * Paints a named symbol through Symbols::paint into a square of side_, centred across the width
 * and pushed down by topInset_. The widget ignores the mouse, so presses reach whatever lies
 * beneath it.
 */
#include "app/toolkit/widgets/SymbolView.h"

#include "app/toolkit/look/Symbols.h"

#include <QPainter>

#include <cmath>

namespace brightnook {

SymbolView::SymbolView(const QString& symbol, const QBrush& brush, qreal side, QWidget* parent)
    : QWidget(parent), symbol_(symbol), brush_(brush), side_(side) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
    // Unlike setBrush, this skips the repaint when nothing changed.
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void SymbolView::setBrush(const QBrush& brush) {
    brush_ = brush;
    update();
}

void SymbolView::setTopInset(qreal inset) {
    topInset_ = inset;
    // The inset changes the height hint, so the layout is asked to measure again.
    updateGeometry();
    update();
}

QSize SymbolView::sizeHint() const {
    // Rounding up keeps a fractional side from clipping: a side of 13.5 with an inset of 2 gives a
    // hint of 14 by 16.
    const int side = int(std::ceil(side_));
    return {side, int(std::ceil(side_ + topInset_))};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF square((width() - side_) / 2, topInset_, side_, side_);
    Symbols::paint(painter, square, symbol_, brush_);
}

} // namespace brightnook

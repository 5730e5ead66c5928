/*
 * Keeps hovered_ in step with the pointer and repaints on every focus and hover change, so a
 * subclass's paint can read isHovered() and hasFocus(); WA_Hover and StrongFocus make those events
 * arrive.
 */
#include "app/toolkit/widgets/FocusableRow.h"

namespace brightnook {

FocusableRow::FocusableRow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
}

void FocusableRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void FocusableRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void FocusableRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void FocusableRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

} // namespace brightnook

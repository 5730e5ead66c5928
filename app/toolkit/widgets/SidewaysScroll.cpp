#include "app/toolkit/widgets/SidewaysScroll.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace brightnook {

SidewaysScroll::SidewaysScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // While pinned, the row's end stays in view as its width settles.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (pinnedToEnd_) horizontalScrollBar()->setValue(maximum);
    });
}

void SidewaysScroll::showEnd() {
    pinnedToEnd_ = true;
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

void SidewaysScroll::resizeEvent(QResizeEvent* event) {
    const int before = viewport()->width();
    QScrollArea::resizeEvent(event);
    if (viewport()->width() != before) Q_EMIT widthChanged(viewport()->width());
}

void SidewaysScroll::wheelEvent(QWheelEvent* event) {
    pinnedToEnd_ = false; // the user scrolls it now
    const QPoint delta = event->angleDelta();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
    event->accept();
}

} // namespace brightnook

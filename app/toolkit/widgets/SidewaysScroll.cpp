#include "app/toolkit/widgets/SidewaysScroll.h"

#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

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
        refreshFades();
    });
    // The fades lie over the row as it is drawn, wherever it has scrolled.
    fades_ = new QGraphicsOpacityEffect(this);
    fades_->setOpacity(1); // the mask alone
    fades_->setEnabled(false);
    viewport()->setGraphicsEffect(fades_);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &SidewaysScroll::refreshFades);
}

void SidewaysScroll::refreshFades() {
    const QScrollBar* bar = horizontalScrollBar();
    const bool before = bar->value() > bar->minimum();
    const bool after = bar->value() < bar->maximum();
    const qreal width = viewport()->width();
    // Qt draws no effect inside another: within a widget that has one (the
    // window's row), Qt's try at painting the fades only warns and leaves
    // them out, so the row goes without.
    bool inside = false;
    for (const QWidget* w = parentWidget(); w && !inside; w = w->parentWidget())
        inside = w->graphicsEffect() && w->graphicsEffect()->isEnabled();
    fades_->setEnabled((before || after) && width > 0 && !inside);
    if (!fades_->isEnabled()) return;
    // An edge with nothing beyond it stays whole.
    const qreal fade = std::min<qreal>(fadeWidth, width / 3) / width;
    QLinearGradient mask(0, 0, width, 0);
    mask.setColorAt(0, before ? Qt::transparent : Qt::black);
    mask.setColorAt(fade, Qt::black);
    mask.setColorAt(1 - fade, Qt::black);
    mask.setColorAt(1, after ? Qt::transparent : Qt::black);
    fades_->setOpacityMask(mask);
}

void SidewaysScroll::showEnd() {
    pinnedToEnd_ = true;
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

void SidewaysScroll::resizeEvent(QResizeEvent* event) {
    // The scroll area has laid out its viewport before this runs, and runs
    // it again for the viewport's own resize: the width is compared with
    // the one last told.
    QScrollArea::resizeEvent(event);
    refreshFades();
    const int width = viewport()->width();
    if (width == toldWidth_) return;
    toldWidth_ = width;
    Q_EMIT widthChanged(width);
}

bool SidewaysScroll::event(QEvent* event) {
    // Placed in another widget, or shown there: whether an effect lies around it may have changed.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) refreshFades();
    return QScrollArea::event(event);
}

void SidewaysScroll::wheelEvent(QWheelEvent* event) {
    pinnedToEnd_ = false; // the user scrolls it now
    const QPoint delta = event->angleDelta();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
    event->accept();
}

} // namespace brightnook

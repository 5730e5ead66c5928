#include "app/toolkit/widgets/SidewaysScroll.h"

#include <QChildEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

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
    watch(content);
    // While pinned, the row's end stays in view as its width settles.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (pinnedToEnd_) horizontalScrollBar()->setValue(maximum);
        viewport()->update();
    });
    // The fades stay where they are while the row moves beneath them.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

bool SidewaysScroll::fadesStart() const {
    const QScrollBar* bar = horizontalScrollBar();
    return viewport()->width() > 0 && bar->value() > bar->minimum();
}

bool SidewaysScroll::fadesEnd() const {
    const QScrollBar* bar = horizontalScrollBar();
    return viewport()->width() > 0 && bar->value() < bar->maximum();
}

void SidewaysScroll::watch(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool SidewaysScroll::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded:
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) watch(child);
            break;
        case QEvent::Paint:
            // While an edge fades, the content shows only through the row's
            // own picture of it (paintEvent).
            if (fades() && !drawing_ && watched->isWidgetType() && widget() &&
                (watched == widget() || widget()->isAncestorOf(static_cast<QWidget*>(watched))))
                return true;
            break;
        default:
            break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void SidewaysScroll::paintEvent(QPaintEvent* event) {
    QWidget* content = widget();
    if (!content || !fades()) return;
    // The content as it lies in the part to paint, then faded at the edges
    // beyond which more of it lies, then laid down.
    const QRect area = event->region().boundingRect() & viewport()->rect();
    if (area.isEmpty()) return;
    const qreal ratio = viewport()->devicePixelRatioF();
    QImage picture(
        QSize(static_cast<int>(std::ceil(area.width() * ratio)), static_cast<int>(std::ceil(area.height() * ratio))),
        QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    drawing_ = true;
    content->render(&picture, QPoint(), QRegion(area.translated(-content->pos())), QWidget::DrawChildren);
    drawing_ = false;

    const qreal width = viewport()->width();
    const qreal fade = std::min<qreal>(fadeWidth, width / 3) / width;
    QLinearGradient mask(-area.x(), 0, width - area.x(), 0);
    mask.setColorAt(0, fadesStart() ? Qt::transparent : Qt::black);
    mask.setColorAt(fade, Qt::black);
    mask.setColorAt(1 - fade, Qt::black);
    mask.setColorAt(1, fadesEnd() ? Qt::transparent : Qt::black);
    {
        QPainter masking(&picture);
        masking.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        masking.fillRect(QRectF(QPointF(0, 0), QSizeF(area.size())), mask);
    }
    QPainter painter(viewport());
    painter.drawImage(area.topLeft(), picture);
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
    viewport()->update();
    const int width = viewport()->width();
    if (width == toldWidth_) return;
    toldWidth_ = width;
    Q_EMIT widthChanged(width);
}

void SidewaysScroll::wheelEvent(QWheelEvent* event) {
    pinnedToEnd_ = false; // the user scrolls it now
    const QPoint delta = event->angleDelta();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
    event->accept();
}

} // namespace brightnook

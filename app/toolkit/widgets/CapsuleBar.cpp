#include "app/toolkit/widgets/CapsuleBar.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brightnook {

CapsuleBar::CapsuleBar(const QString& action, const Theme& theme, int leading, QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The capsule's padding is `leading`, 8, 9 and 8; the button keeps room
    // around its own capsule for its shadow, which lies in the bar's padding.
    const QMargins button = PrimaryButtonStyle::margins();
    layout_->setContentsMargins(leading + shadowSide, std::max(8 + shadowAbove - button.top(), 0),
                                std::max(9 + shadowSide - button.right(), 0),
                                std::max(8 + shadowBelow - button.bottom(), 0));
    layout_->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = TextLook::label(Fonts::system(13, QFont::DemiBold), Qt::white, this);
    figures_ = new FigureLabel(Fonts::system(11), TextLook::white(0.7), this);
    // The two lines sit together in the middle of the bar.
    texts->addStretch(1);
    texts->addWidget(title_);
    texts->addWidget(figures_);
    texts->addStretch(1);
    layout_->addLayout(texts);
    button_ = new CapsuleButton(action, PrimaryButtonStyle{theme}, this);
    layout_->addWidget(button_);
}

void CapsuleBar::setPicture(QWidget* picture) { layout_->insertWidget(0, picture); }

void CapsuleBar::setTexts(const QString& title, const QString& figures) {
    title_->setText(title);
    figures_->setText(figures);
    adjustSize();
}

void CapsuleBar::place(double presence) {
    QWidget* area = parentWidget();
    if (!area) return;
    adjustSize();
    const QSize size = sizeHint();
    // The bar's own margins hold its shadow, so its capsule ends `lift` above
    // the edge when its bottom is `lift - shadowBelow` above it.
    const int bottom = area->height() - (lift - shadowBelow);
    const int rest = bottom - size.height();
    const int y = rest + static_cast<int>(std::lround((1 - presence) * (area->height() - rest)));
    setGeometry((area->width() - size.width()) / 2, y, size.width(), size.height());
    raise();
}

void CapsuleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(shadowSide, shadowAbove, -shadowSide, -shadowBelow);
    const QPainterPath shape = Surfaces::capsule(capsule);
    Surfaces::shadow(painter, shape, QColor::fromRgbF(0, 0, 0, 0.35f), 18, QPointF(0, 8));
    Surfaces::glass(painter, shape, false);
}

PictureFan::PictureFan(QWidget* parent) : QWidget(parent) { setCount(0); }

int PictureFan::widthFor(int count) {
    const int k = std::clamp(count, 1, limit);
    return (k - 1) * step + side;
}

void PictureFan::setCount(int count) {
    count_ = std::clamp(count, 0, limit);
    setFixedSize(widthFor(count_), side + 8);
    update();
}

void PictureFan::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Back to front, so the first picture lies on top.
    for (int i = count_ - 1; i >= 0; --i) {
        const QRectF place(i * step, 4, side, side);
        Surfaces::shadow(painter, outline(place.adjusted(3, 3, -3, -3)), QColor::fromRgbF(0, 0, 0, 0.35f), 3);
        paintPicture(painter, i, place);
    }
}

} // namespace brightnook

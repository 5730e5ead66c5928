/*
 * Shows a confirmation card laid over a whole window, with the card widget centred inside that
 * full-window widget. presentOver takes a picture of the window, moves onto it and follows its
 * resizes through an event filter. placeCard sizes the card from its column and centres it, and
 * runs after every resize, show, body or title change. paintEvent blurs the picture once, caches
 * it and drops both when the size no longer matches. Keys and backdrop clicks are turned into the
 * cancelled and confirmed signals; nothing here hides the card.
 */
#include "app/toolkit/widgets/ConfirmCard.h"

#include "app/toolkit/look/Blur.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/widgets/Buttons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace brightnook {

ConfirmCard::ConfirmCard(const QString& title, const QString& confirmTitle, const Theme& theme, QWidget* parent)
    : QWidget(parent), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Strong focus lets the card take the keyboard in presentOver, so Escape and Return reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    card_ = new QWidget(this);
    card_->setAttribute(Qt::WA_TranslucentBackground);
    card_->setFixedWidth(cardWidth);
    column_ = new QVBoxLayout(card_);
    // The confirm button keeps room below its capsule for its shadow; it counts as padding.
    column_->setContentsMargins(padding, padding, padding,
                                std::max(0, padding - PrimaryButtonStyle::margins().bottom()));
    column_->setSpacing(16);

    title_ = TextLook::label(Fonts::rounded(23, QFont::Bold), Qt::white, card_);
    title_->setText(title);
    title_->setWordWrap(true);
    column_->addWidget(title_);

    auto* buttons = new QHBoxLayout;
    // 4 more above the row; the buttons' own margins hold their shadows.
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    cancel_ = new CapsuleButton(tr("Cancel"), SecondaryButtonStyle{}, card_);
    confirm_ = new CapsuleButton(confirmTitle, PrimaryButtonStyle{theme_}, card_);
    buttons->addLayout(besidePrimary(cancel_));
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);
    column_->addLayout(buttons);

    // Both buttons only forward their clicks as signals; the card stays up until its owner removes
    // it.
    connect(cancel_, &QAbstractButton::clicked, this, &ConfirmCard::cancelled);
    connect(confirm_, &QAbstractButton::clicked, this, &ConfirmCard::confirmed);
}

void ConfirmCard::setBody(QWidget* body) {
    // Passing the current body again returns here, so a body still in use is never scheduled for
    // deletion.
    if (body == body_) return;
    // The earlier body is deleted on return to the event loop, not during this call.
    if (body_) body_->deleteLater();
    body_ = body;
    if (body_) {
        body_->setParent(card_);
        column_->insertWidget(1, body_);
        body_->show();
    }
    placeCard();
}

void ConfirmCard::setTitle(const QString& title) {
    title_->setText(title);
    placeCard();
}

void ConfirmCard::setTheme(const Theme& theme) {
    theme_ = theme;
    confirm_->setLook(PrimaryButtonStyle{theme_});
}

void ConfirmCard::presentOver(QWidget* anywhere) {
    if (!anywhere) return;
    QWidget* window = anywhere->window();
    // A card presented again stops following the window it was over before.
    if (host_) host_->removeEventFilter(this);
    host_ = window;
    // The picture is taken before the card joins the window and shows, so the card does not appear
    // in its own backdrop.
    setBackdrop(window->grab().toImage());
    setParent(window);
    window->installEventFilter(this);
    setGeometry(window->rect());
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

bool ConfirmCard::eventFilter(QObject* watched, QEvent* event) {
    // Returns the base result, so the window still handles its own resize after the card has
    // followed it.
    if (watched == host_ && event->type() == QEvent::Resize) setGeometry(host_->rect());
    return QWidget::eventFilter(watched, event);
}

void ConfirmCard::placeCard() {
    // Activating first makes the column's size reflect a title or body changed just now before it
    // is measured.
    column_->activate();
    const int height = card_->hasHeightForWidth() ? card_->heightForWidth(cardWidth) : card_->sizeHint().height();
    card_->resize(cardWidth, height);
    // Centred; a card taller than the window keeps its top in view.
    card_->move((width() - cardWidth) / 2, std::max(0, (this->height() - height) / 2));
    update();
}

void ConfirmCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void ConfirmCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeCard();
}

void ConfirmCard::setBackdrop(const QImage& below) {
    backdrop_ = below;
    blurredBackdrop_ = {};
    update();
}

void ConfirmCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = Surfaces::continuousRect(QRectF(card_->geometry()), cornerRadius);
    // The picture must match the widget in device pixels: a 1000 × 700 widget at ratio 2 needs
    // 2000 × 1400. On a mismatch both images are dropped and no frosted surface is painted from
    // then on.
    if (!backdrop_.isNull() && backdrop_.size() != (QSizeF(size()) * backdrop_.devicePixelRatio()).toSize())
        backdrop_ = blurredBackdrop_ = {};
    if (!backdrop_.isNull()) {
        if (blurredBackdrop_.isNull()) {
            // A quarter-size copy blurred and scaled back up: as soft as a
            // full-size blur of four times the radius, at a sixteenth of the cost.
            QImage small = backdrop_.scaled(backdrop_.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // A radius of 5 at quarter size spreads about as far as 20 at full size.
            Blur::boxBlur(small, 5, Blur::Edge::extend);
            blurredBackdrop_ = small.scaled(backdrop_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Keeping the ratio makes drawing at (0, 0) cover the widget in logical pixels rather
            // than blow up by the ratio.
            blurredBackdrop_.setDevicePixelRatio(backdrop_.devicePixelRatio());
        }
        painter.save();
        // The clip limits the frosted picture to the card's shape; the rest of the window shows
        // through only the dimming.
        painter.setClipPath(shape);
        painter.drawImage(QPointF(0, 0), blurredBackdrop_);
        painter.restore();
    }
    // The order matters: the dimming covers everything, the shadow comes next, and the tint and
    // glass finish the card on top.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.45 * 255)));
    Surfaces::shadow(painter, shape, QColor(0, 0, 0, qRound(0.4 * 255)), 40, QPointF(0, 20));
    painter.fillPath(shape, QColor(0, 0, 0, qRound(0.35 * 255)));
    Surfaces::glass(painter, shape, false);
}

void ConfirmCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            Q_EMIT cancelled();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return on a disabled confirm button does nothing and still goes no further.
            if (confirm_->isEnabled()) Q_EMIT confirmed();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void ConfirmCard::mousePressEvent(QMouseEvent* event) {
    // Clicks on the card's own surface land here too; only the backdrop cancels.
    pressedOnBackdrop_ = event->button() == Qt::LeftButton && !card_->geometry().contains(event->position().toPoint());
    // Accepting keeps the press from travelling on to the window under the card.
    event->accept();
}

void ConfirmCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool onBackdrop = !card_->geometry().contains(event->position().toPoint());
    // Both press and release must fall outside the card, so a drag that starts on the card and
    // ends on the backdrop does not cancel.
    if (pressedOnBackdrop_ && onBackdrop && event->button() == Qt::LeftButton) Q_EMIT cancelled();
    pressedOnBackdrop_ = false;
    event->accept();
}

void ConfirmCard::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: its first click went to what was
    // under the pointer (often the button that opened this card), so it
    // says nothing about the card.
    pressedOnBackdrop_ = false;
    event->accept();
}

} // namespace brightnook

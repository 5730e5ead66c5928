/*
 * Keeps a ConfirmCard in step with a ToolModel's isConfirming flag. follow runs on every change of
 * the flag: it makes, fills and presents a card when the flag turns true and dismisses the card
 * when it turns false. Cancel only clears the flag, so the card leaves through follow; confirm
 * calls the given callback. refresh reads the wording again into an open card. The object is a
 * child of the screen, so it lives as long as the screen.
 */
#include "app/toolkit/widgets/Confirmation.h"

#include "app/toolkit/model/ToolModel.h"
#include "app/toolkit/widgets/CardHost.h"
#include "app/toolkit/widgets/ConfirmCard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace brightnook {
namespace {

// Eats the clicks and keys it sees.
class InputSink final : public QObject {
protected:
    // Returning true drops mouse button and key events; moves, wheel, paint and all others pass
    // on.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                return true;
            default:
                return false;
        }
    }
};

} // namespace

// A filter on the application sees the events of every object, so each click or key waiting now is
// eaten in this one pass. The sink lives on the stack, so it must be removed before it goes out of
// scope.
void dropWaitingInput() {
    InputSink sink;
    QCoreApplication::instance()->installEventFilter(&sink);
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&sink);
}

Confirmation::Confirmation(ToolModel& model, QWidget& screen, const QString& confirmTitle, const Theme& theme,
                           Wording wording, std::function<void()> confirmed)
    : QObject(&screen),
      model_(model),
      screen_(screen),
      confirmTitle_(confirmTitle),
      theme_(theme),
      wording_(std::move(wording)),
      confirmed_(std::move(confirmed)) {
    connect(&model_, &ToolModel::isConfirmingChanged, this, &Confirmation::follow);
}

void Confirmation::follow() {
    if (!model_.isConfirming()) {
        if (!card_) return;
        ConfirmCard* card = card_;
        // card_ is cleared before dismissing, so a follow reached again during dismissCard finds
        // no card to remove twice.
        card_ = nullptr;
        dismissCard(host_, card);
        return;
    }
    // A second true notice while a card is up makes no second card.
    if (card_) return;
    card_ = new ConfirmCard(wording_.title(), confirmTitle_, theme_);
    card_->setBody(wording_.body());
    // Cancelling only clears the flag; the card is removed by the follow that this change
    // triggers.
    connect(card_, &ConfirmCard::cancelled, this, [this] { model_.setIsConfirming(false); });
    connect(card_, &ConfirmCard::confirmed, this, [this] { confirmed_(); });
    presentCard(host_, card_, &screen_);
    // Clicks and keys made while the card was being made were meant for what
    // lay there before: none of them may reach the card, least of all its
    // confirm button.
    QPointer<ConfirmCard> card = card_;
    dropWaitingInput();
    // The events processed in dropWaitingInput may delete the card, so the guarded pointer is
    // checked before focusing it.
    if (card) card->setFocus(Qt::OtherFocusReason);
}

// With no card open nothing happens; otherwise a new body replaces the old one, which the card
// deletes.
void Confirmation::refresh() {
    if (!card_) return;
    card_->setTitle(wording_.title());
    card_->setBody(wording_.body());
}

} // namespace brightnook

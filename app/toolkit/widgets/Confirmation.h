// Keeps a tool's confirm card in step with the tool's `isConfirming`: the card
// comes up (through the window's card host, or over the screen without one)
// when the tool starts asking and goes down when it stops; cancelling the card
// stops the asking, confirming it calls the screen back.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace brightnook {

class CardHost;
class ConfirmCard;
class ToolModel;

// Lets every event that waits run, except clicks and keys, which are dropped.
void dropWaitingInput();

class Confirmation final : public QObject {
    Q_OBJECT

public:
    // What the card says, asked afresh each time it comes up or is refreshed.
    struct Wording {
        std::function<QString()> title;
        std::function<QWidget*()> body;
    };

    // `confirmTitle` names the card's acting button; `confirmed` runs when
    // it is pressed. Follows `model` from now on, for as long as `screen` lives.
    Confirmation(ToolModel& model, QWidget& screen, const QString& confirmTitle, const Theme& theme, Wording wording,
                 std::function<void()> confirmed);

    // Where the card goes; the host outlives the screen.
    void setCardHost(CardHost* host) { host_ = host; }
    // The card while it is up.
    ConfirmCard* card() const { return card_; }
    // Gives the card, while it is up, its title and body as they are now.
    void refresh();

private:
    void follow();

    ToolModel& model_;
    QWidget& screen_;
    QString confirmTitle_;
    Theme theme_;
    Wording wording_;
    std::function<void()> confirmed_;
    CardHost* host_ = nullptr;
    QPointer<ConfirmCard> card_;
};

} // namespace brightnook

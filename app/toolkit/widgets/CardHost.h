// Where a screen lays a card over the whole window before it acts (the
// confirm card of a cleaning tool). The window gives its screens one; a
// screen shown alone has none and lays the card over itself.
#pragma once

class QWidget;

namespace brightnook {

class ConfirmCard;

class CardHost {
public:
    // Shows `card` above everything else in the window; the host owns it from then on.
    virtual void presentCard(QWidget* card) = 0;
    // Takes `card` down and deletes it.
    virtual void dismissCard(QWidget* card) = 0;

protected:
    ~CardHost() = default;
};

// Lays `card` over the whole window through `host`, or over `screen` when
// there is no host.
void presentCard(CardHost* host, ConfirmCard* card, QWidget* screen);
// Takes `card` down through `host`, or deletes it when there is no host.
void dismissCard(CardHost* host, ConfirmCard* card);

} // namespace brightnook

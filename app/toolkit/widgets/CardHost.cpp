/*
 * Sends a confirm card to the window's card host when there is one; without a host, the card is
 * laid over the screen or deleted directly.
 */
#include "app/toolkit/widgets/CardHost.h"

#include "app/toolkit/widgets/ConfirmCard.h"

namespace brightnook {

void presentCard(CardHost* host, ConfirmCard* card, QWidget* screen) {
    if (host)
        host->presentCard(card);
    else
        card->presentOver(screen);
}

void dismissCard(CardHost* host, ConfirmCard* card) {
    if (host)
        host->dismissCard(card);
    else
        card->deleteLater();
}

} // namespace brightnook

#include "app/toolkit/model/Background.h"

#include <QCoreApplication>

namespace brightnook::Background {

void Return::send(std::function<void()> deliver) const {
    // Queued on the application object, which outlives every receiver, so
    // the receiver's pointer is read on the GUI thread only, where it dies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = receiver_, deliver = std::move(deliver)] {
            if (receiver) deliver();
        },
        Qt::QueuedConnection);
}

} // namespace brightnook::Background

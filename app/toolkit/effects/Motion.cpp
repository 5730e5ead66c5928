/*
 * Decides whether an endless animation may move: only while reduce-motion is off and the widget's
 * window is active. The desktop default is read from the user's GTK 4, then GTK 3, settings and
 * then KDE's kdeglobals. Gate holds the reduce-motion flag, seeded from the desktop, and queues
 * its `changed` callback after each activation, show or hide event of its widget.
 */
#include "app/toolkit/effects/Motion.h"

#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

namespace brightnook::Motion {

bool allowed(const QWidget& widget, bool reduceMotion) { return !reduceMotion && widget.isActiveWindow(); }

bool systemReducesMotion() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The first GTK file that holds the key decides; KDE is asked only when neither has it.
    for (const char* gtk : {"/gtk-4.0/settings.ini", "/gtk-3.0/settings.ini"}) {
        const QSettings settings(config + QLatin1String(gtk), QSettings::IniFormat);
        const QVariant value = settings.value(QStringLiteral("Settings/gtk-enable-animations"));
        if (value.isValid()) {
            const QString text = value.toString().trimmed().toLower();
            return text == QLatin1String("0") || text == QLatin1String("false");
        }
    }
    const QSettings kde(config + QStringLiteral("/kdeglobals"), QSettings::IniFormat);
    const QVariant factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor"));
    bool ok = false;
    const double speed = factor.toDouble(&ok);
    // A missing or non-numeric factor counts as no wish for less motion.
    return factor.isValid() && ok && speed == 0;
}

Gate::Gate(QWidget& widget, std::function<void()> changed)
    : QObject(&widget), widget_(widget), changed_(std::move(changed)), reduceMotion_(systemReducesMotion()) {
    widget.installEventFilter(this);
}

void Gate::setReduceMotion(bool on) {
    // Setting the same value again runs no callback.
    if (reduceMotion_ == on) return;
    reduceMotion_ = on;
    if (changed_) changed_();
}

bool Gate::allowed() const { return Motion::allowed(widget_, reduceMotion_); }

bool Gate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &widget_) {
        switch (event->type()) {
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
            case QEvent::ActivationChange:
            case QEvent::Show:
            case QEvent::Hide:
                // After the widget has handled it, so `isVisible` and the
                // window's state are already the new ones.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (changed_) changed_();
                    },
                    Qt::QueuedConnection);
                break;
            default:
                break;
        }
    }
    // The event always goes on to the widget; the filter never swallows it.
    return QObject::eventFilter(watched, event);
}

} // namespace brightnook::Motion

// When the window's animations may move. One rule for every endless effect
// (the aurora, the orb's orbits, the vortex, the sparkles): they stand still
// while the user asked for less motion or while their window is not the
// active one, so an application in the background costs nothing.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace brightnook::Motion {

// Whether an animation shown in `widget` may move now.
bool allowed(const QWidget& widget, bool reduceMotion);

// The desktop's wish for less motion: GTK's gtk-enable-animations set off,
// or KDE's animation speed at 0, in the user's configuration folder.
bool systemReducesMotion();

// Watches a widget for the events that change `allowed` (its window turning
// active or inactive, the widget shown or hidden) and runs `changed` after
// each. A child widget hears of its window's activation through
// WindowActivate / WindowDeactivate, a top-level one through
// ActivationChange: both are caught.
class Gate final : public QObject {
public:
    Gate(QWidget& widget, std::function<void()> changed);

    void setReduceMotion(bool on);
    bool reduceMotion() const { return reduceMotion_; }
    bool allowed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& widget_;
    std::function<void()> changed_;
    bool reduceMotion_;
};

} // namespace brightnook::Motion

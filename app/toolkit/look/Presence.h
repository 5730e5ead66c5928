// A view that comes and goes with a spring: its presence runs from 0 (gone)
// to 1 (in place). While it moves, a stand-in draws the view's picture at
// that opacity and, when asked, at a scale about its centre that grows from
// `scaleFrom` to 1, and the view itself waits hidden; at rest the view is
// shown as it is, or stays hidden when its presence settled at 0. A picture
// rather than a graphics effect, so the view may lie inside a blurred or
// grabbed parent.
#pragma once

#include "app/toolkit/look/Animation.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace brightnook {

class Presence final : public QObject {
public:
    Presence(QWidget* view, Spring spring, double scaleFrom = 1.0);
    ~Presence() override;

    // Comes (true) or goes (false); without animation the view is in place
    // or hidden at once.
    void setShown(bool shown, bool animated = true);
    bool isShown() const { return target_; }
    // The presence right now; a bouncing spring may pass 1 on its way.
    double value() const;
    bool isMoving() const;
    // The stand-in while the view moves, else null.
    QWidget* standIn() const;

    // Called on every frame of the motion and once more when it settles,
    // with the presence (the action bar moves itself with it).
    std::function<void(double)> onFrame;

private:
    class StandIn;
    bool frame();
    void apply(double presence);

    QWidget* view_;
    Spring spring_;
    double scaleFrom_;
    bool target_ = true;
    AnimatedValue presence_{1};
    QPointer<StandIn> standIn_;
    FrameTimer frames_;
};

} // namespace brightnook

// The frames of an endless effect (the aurora, the vortex, the sparkles):
// a frame timer that runs while the effect's widget is visible and may move
// (Motion::Gate), or while the effect says it must go on although still (the
// aurora gliding to a new palette), and repaints the widget on every tick.
#pragma once

#include "app/toolkit/effects/Motion.h"
#include "app/toolkit/look/Animation.h"

#include <QObject>
#include <QRegion>

#include <functional>

class QWidget;

namespace brightnook {

class EffectFrames final : public QObject {
public:
    // Ticks every `interval` milliseconds; `widget` is also the parent.
    EffectFrames(QWidget& widget, int interval);

    // Runs on every tick, before the repaint is asked for.
    void setOnTick(std::function<void()> tick) { onTick_ = std::move(tick); }
    // Runs when `allowed` may have changed (the window turned active or
    // inactive, the widget was shown or hidden, motion was reduced or
    // allowed), before the frames follow.
    void setOnChange(std::function<void()> change) { onChange_ = std::move(change); }
    // Keeps the frames going while the effect may not move.
    void setKeepGoing(std::function<bool()> keepGoing) { keepGoing_ = std::move(keepGoing); }
    // What a tick repaints, when less than the whole widget changes.
    void setDamage(std::function<QRegion()> damage) { damage_ = std::move(damage); }

    void setReduceMotion(bool on) { gate_.setReduceMotion(on); }
    bool reduceMotion() const { return gate_.reduceMotion(); }
    // Whether the effect may move now.
    bool allowed() const { return gate_.allowed(); }
    bool isActive() const { return frames_.isActive(); }
    void setInterval(int milliseconds) { frames_.setInterval(milliseconds); }
    int interval() const { return frames_.intervalMs(); }

    // Starts or stops the frames as the state calls for, and repaints.
    void refresh();

private:
    bool needed() const;
    bool tick();

    QWidget& widget_;
    std::function<void()> onTick_;
    std::function<void()> onChange_;
    std::function<bool()> keepGoing_;
    std::function<QRegion()> damage_;
    Motion::Gate gate_;
    FrameTimer frames_;
};

} // namespace brightnook

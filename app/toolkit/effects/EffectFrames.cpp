/*
 * Drives repaints of an effect widget. `gate_` reports changes, which run `onChange_` and then
 * `refresh`; `refresh` starts or stops `frames_` by `needed()`. Each tick runs `onTick_`, repaints
 * the damage region or the whole widget, and continues while `needed()` holds.
 */
#include "app/toolkit/effects/EffectFrames.h"

#include <QWidget>

namespace brightnook {

EffectFrames::EffectFrames(QWidget& widget, int interval)
    : QObject(&widget),
      widget_(widget),
      gate_(widget,
            [this] {
                if (onChange_) onChange_();
                refresh();
            }),
      frames_([this] { return tick(); }, this) {
    frames_.setInterval(interval);
}

bool EffectFrames::needed() const { return widget_.isVisible() && (gate_.allowed() || (keepGoing_ && keepGoing_())); }

bool EffectFrames::tick() {
    if (onTick_) onTick_();
    if (damage_)
        widget_.update(damage_());
    else
        widget_.update();
    return needed();
}

void EffectFrames::refresh() {
    if (needed())
        frames_.start();
    else
        frames_.stop();
    widget_.update();
}

} // namespace brightnook

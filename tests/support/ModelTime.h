// What the tests of the tool models share: a trace of events, a virtual
// clock for the models' waits, and the sounds a model played.
#pragma once

#include "app/toolkit/model/ScanParade.h"
#include "app/toolkit/sound/SoundPlayer.h"

#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace brightnook::test {

// Events in the order they happened, from any thread.
class Trace {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Virtual time: a timer fires on the next turn of the event loop, and the
// clock then reads its due time. Waits are traced as "wait <seconds>" while
// `tracing` is set.
class VirtualClock final : public ScanParade::Clock {
public:
    explicit VirtualClock(Trace& trace) : trace_(trace) {}
    double now() override { return now_; }
    void after(double seconds, QObject* context, std::function<void()> fire) override {
        if (tracing) trace_.add("wait " + QString::number(seconds, 'g', 3).toStdString());
        const double due = now_ + seconds;
        QTimer::singleShot(0, context, [this, due, fire = std::move(fire)] {
            now_ = std::max(now_, due);
            fire();
        });
    }
    bool tracing = false;

private:
    Trace& trace_;
    double now_ = 1000;
};

// The plays of a sound player, read back in order.
class PlayLog {
public:
    explicit PlayLog(SoundPlayer& sounds) : sounds_(sounds) {}

    // The plays that reached a voice since the last call, as "effect" or
    // "gulp <position>"; ticks are left out.
    std::vector<std::string> next() {
        sounds_.waitUntilIdle();
        std::vector<std::string> lines;
        const auto all = sounds_.played();
        for (std::size_t i = seen_; i < all.size(); ++i) {
            const auto& play = all[i];
            std::string line(SoundPlayer::rawValue(play.effect));
            if (play.effect == SoundPlayer::Effect::gulp)
                for (int position = 0; position <= 12; ++position)
                    if (SoundPlayer::gulpRate(position) == play.rate) {
                        line += " " + std::to_string(position);
                        break;
                    }
            if (play.effect != SoundPlayer::Effect::tick) lines.push_back(line);
        }
        seen_ = all.size();
        return lines;
    }

private:
    SoundPlayer& sounds_;
    std::size_t seen_ = 0;
};

} // namespace brightnook::test

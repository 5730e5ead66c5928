/*
 * Drives the scanning screen on a Clock. The constructor schedules the first march, and each march
 * takes one step and reschedules itself after 0.11 s until finish stops it. Each step moves
 * through `line` by a stride, reports progress to `show_` and ticks on even beats. `line`, `done`
 * and `total` are written from outside between steps.
 */
#include "app/toolkit/model/ScanParade.h"

#include "app/toolkit/sound/SoundPlayer.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <random>

namespace brightnook {
namespace {

class LiveClock final : public ScanParade::Clock {
public:
    LiveClock() { timer_.start(); }
    double now() override { return static_cast<double>(timer_.nsecsElapsed()) / 1e9; }
    void after(double seconds, QObject* context, std::function<void()> fire) override {
        // Negative delays become 0, and seconds round to whole milliseconds: 0.11 gives 110.
        const int milliseconds = static_cast<int>(std::lround(std::max(0.0, seconds) * 1000));
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(fire));
    }

private:
    QElapsedTimer timer_;
};

float randomTickRate() {
    thread_local std::mt19937 generator{std::random_device{}()};
    // The closed range 0.85…1.3.
    std::uniform_real_distribution<float> distribution(0.85f, std::nextafter(1.3f, 2.0f));
    return distribution(generator);
}

} // namespace

std::shared_ptr<ScanParade::Clock> ScanParade::liveClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<LiveClock>();
    return clock;
}

ScanParade::ScanParade(Show show, std::shared_ptr<Clock> clock, Tick tick, QObject* parent)
    : QObject(parent), show_(std::move(show)), clock_(clock ? std::move(clock) : liveClock()), tick_(std::move(tick)) {
    if (!tick_) tick_ = [](float rate) { SoundPlayer::shared().play(SoundPlayer::Effect::tick, rate, 0.6f); };
    started_ = clock_->now();
    // Bound to this object: a parade that goes away takes its marching with it.
    clock_->after(0, this, [this] { march(); });
}

std::size_t ScanParade::stride(int total) {
    // For example, total 100 gives 100 × 0.11 ÷ 2.2 = 5, so a long list is crossed in about the
    // minimum time. Total 10 gives 0.5, which is raised to 1.
    const double raw = static_cast<double>(total) * cadence / minimumTime;
    return raw >= 1 ? static_cast<std::size_t>(raw) : 1;
}

void ScanParade::march() {
    if (!marching_) return;
    step();
    clock_->after(cadence, this, [this] { march(); });
}

void ScanParade::step() {
    if (line.empty()) return;
    // The first step shows item 0. Later ones wrap modulo the line's current size, which may have
    // grown since the last step.
    const std::size_t next = position_ ? (*position_ + stride(total)) % line.size() : 0;
    position_ = next;
    ++beats_;
    const double elapsed = clock_->now() - started_;
    const double progress =
        std::min(elapsed / minimumTime, static_cast<double>(done) / static_cast<double>(std::max(total, 1)));
    if (show_) show_(line[next], progress);
    if (beats_ % 2 == 0) tick_(randomTickRate());
}

void ScanParade::finish(std::function<void()> then) {
    // When finish comes after 2.2 s, `remaining` is negative and the stop runs at once.
    const double remaining = minimumTime - (clock_->now() - started_);
    auto stop = [this, then = std::move(then)] {
        marching_ = false;
        if (then) then();
    };
    if (remaining > 0)
        clock_->after(remaining, this, std::move(stop));
    else
        stop();
}

} // namespace brightnook

// What the scanning screen shows while a scan runs: one application at a time
// at a steady cadence of its own, a progress that never runs ahead of a
// 2.2-second ramp, a tick on every second step, and a minimum scan time.
#pragma once

#include "core/inventory/InstalledApp.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brightnook {

class ScanParade final : public QObject {
    Q_OBJECT

public:
    static constexpr double cadence = 0.11;    // seconds between steps
    static constexpr double minimumTime = 2.2; // seconds every scan lasts at least

    // Time and timers of the GUI thread; tests pass a virtual one.
    class Clock {
    public:
        virtual ~Clock() = default;
        virtual double now() = 0; // seconds, monotonic
        // Runs `fire` on `context`'s thread after `seconds`, unless `context` is gone by then.
        virtual void after(double seconds, QObject* context, std::function<void()> fire) = 0;
    };
    static std::shared_ptr<Clock> liveClock();

    using Show = std::function<void(const InstalledApp& app, double progress)>;
    using Tick = std::function<void(float rate)>; // default: the tick effect at volume 0.6

    // Starts marching at once: the first step comes as soon as the event loop runs.
    explicit ScanParade(Show show, std::shared_ptr<Clock> clock = {}, Tick tick = {}, QObject* parent = nullptr);

    // Written by the tool model as the scan reports; `total` at least 1 while `line` has any.
    std::vector<InstalledApp> line;
    int done = 0;
    int total = 1;

    // Calls `then` once the parade has run for at least 2.2 seconds, and stops
    // the marching; no step is taken afterwards.
    void finish(std::function<void()> then);

    std::optional<std::size_t> position() const { return position_; }
    int beats() const { return beats_; }
    // The stride for a total: total × 0.11 ÷ 2.2, truncated, at least 1.
    static std::size_t stride(int total);

private:
    void march();
    void step();

    Show show_;
    std::shared_ptr<Clock> clock_;
    Tick tick_;
    double started_ = 0;
    std::optional<std::size_t> position_;
    int beats_ = 0;
    bool marching_ = true;
};

} // namespace brightnook

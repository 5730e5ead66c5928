/*
 * Computes spring and eased motion over time, and drives on-screen frames from one shared beat.
 * AnimatedValue stores a start value, a target, a start velocity and a start time, and asks
 * Spring::evolve or ease for the value at any time the caller passes. A retarget first reads the
 * current value and velocity, so the new motion continues from them. FrameTimer::start and stop
 * add a timer to and remove it from the FrameBeat singleton. Its single QTimer runs only while its
 * list is non-empty, and on each tick it calls every member whose beat count divides the tick
 * counter.
 */
#include "app/toolkit/look/Animation.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace brightnook {
namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// A cubic Bézier timing curve from (0,0) to (1,1) with control points
// (x1,y1) and (x2,y2): y for a given x.
double bezier(double x1, double y1, double x2, double y2, double x) {
    // One axis of the curve at parameter t, with its end points fixed at 0 and 1: 3u²t·a + 3ut²·b
    // + t³.
    const auto coordinate = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double low = 0, high = 1, t = x;
    // Searches for the parameter whose x equals the input, halving [low, high] towards the side
    // where x lies, for up to 60 steps or until it is within 1e-9.
    for (int i = 0; i < 60; ++i) { // bisection: monotone in t for these curves
        const double value = coordinate(x1, x2, t);
        if (std::abs(value - x) < 1e-9) break;
        (value < x ? low : high) = t;
        t = (low + high) / 2;
    }
    // The curve's y at that parameter. For easeInOut at x = 0.5, the first guess t = 0.5 already
    // gives x = 0.5, and y = 0.375 + 0.125 = 0.5.
    return coordinate(y1, y2, t);
}

} // namespace

double animationNow() {
    // Started once, on the first call, so time 0 is that first call.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

double Spring::stiffness() const {
    const double omega = twoPi / response;
    // With the default response of 0.55, omega ≈ 11.42 and stiffness ≈ 130.5.
    return omega * omega;
}

// For unit mass, damping is 2ζω, which equals 4πζ / response.
double Spring::damping() const { return 4 * std::numbers::pi * dampingFraction / response; }

Spring::State Spring::evolve(double x0, double v0, double t) const {
    // The negated test also catches a NaN response. A zero or negative response is treated as
    // already at rest.
    if (!(response > 0)) return {0, 0}; // an instant spring is already there
    const double omega = twoPi / response;
    // A negative damping fraction is treated as undamped.
    const double zeta = std::max(0.0, dampingFraction);
    // Underdamped: x = e^(−ζωt)(a cos ωd·t + b sin ωd·t), with a and b chosen so that x(0) = x0
    // and x'(0) = v0.
    if (zeta < 1) {
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        const double decay = std::exp(-zeta * omega * t);
        const double a = x0;
        const double b = (v0 + zeta * omega * x0) / wd;
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        const double x = decay * (a * c + b * s);
        // The time derivative of the displacement above.
        const double v = decay * ((-a * wd + -zeta * omega * b) * s + (b * wd - zeta * omega * a) * c);
        return {x, v};
    }
    // Critically damped: x = (x0 + b·t)e^(−ωt), with b taken from the starting velocity.
    if (zeta == 1) {
        const double decay = std::exp(-omega * t);
        const double b = v0 + omega * x0;
        return {decay * (x0 + b * t), decay * (b - omega * (x0 + b * t))};
    }
    // Overdamped: two decaying exponentials with real rates r1 and r2. Here c1 + c2 = x0 and c1·r1
    // + c2·r2 = v0.
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - root), r2 = -omega * (zeta + root);
    const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
    const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    return {c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
}

// Starts 1 away from rest with no velocity, so 1 − displacement rises from 0 towards 1. A negative
// t is clamped and gives 0.
double Spring::value(double t) const { return 1 - evolve(1, 0, std::max(0.0, t)).displacement; }

double Spring::settlingDuration(double epsilon) const {
    if (!(response > 0)) return 0;
    // Samples 240 times a second for at most 60 seconds.
    constexpr double step = 1.0 / 240, limit = 60;
    double last = 0;
    for (double t = 0; t <= limit; t += step) {
        const State state = evolve(1, 0, t);
        // Velocity is multiplied by response so it is compared in units of displacement. `last`
        // becomes the end of the latest step that is still outside epsilon.
        if (std::abs(state.displacement) > epsilon || std::abs(state.velocity) * response > epsilon)
            last = t + step;
        else if (t > last + 2 * response)
            break; // calm for two periods: it stays calm
    }
    return last;
}

double ease(Ease curve, double fraction) {
    const double x = std::clamp(fraction, 0.0, 1.0);
    switch (curve) {
        case Ease::linear:
            return x;
        case Ease::easeIn:
            return bezier(0.42, 0, 1, 1, x);
        case Ease::easeOut:
            return bezier(0, 0, 0.58, 1, x);
        case Ease::easeInOut:
            return bezier(0.42, 0, 0.58, 1, x);
    }
    return x;
}

void AnimatedValue::set(double value) {
    // Kind::none makes value return to_ and velocity return 0.
    kind_ = Kind::none;
    from_ = to_ = value;
    velocity0_ = 0;
}

void AnimatedValue::animate(double target, Spring spring, double now) {
    // Read under the old motion before any field is overwritten.
    const double current = value(now), speed = velocity(now);
    kind_ = Kind::spring;
    from_ = current;
    to_ = target;
    velocity0_ = speed;
    spring_ = spring;
    // Computed once per retarget, with the default epsilon of 0.001, for isAnimating.
    settle_ = spring.settlingDuration();
    start_ = now;
}

void AnimatedValue::animate(double target, Ease curve, double duration, double now, double delay) {
    const double current = value(now);
    kind_ = Kind::ease;
    from_ = current;
    to_ = target;
    velocity0_ = 0;
    curve_ = curve;
    duration_ = std::max(0.0, duration);
    // The delay shifts the start time, so value stays at from_ until the delay has passed.
    start_ = now + std::max(0.0, delay);
}

double AnimatedValue::value(double now) const {
    const double t = now - start_;
    switch (kind_) {
        case Kind::none:
            return to_;
        case Kind::spring:
            // The spring runs in offsets from the target, starting at from_ − to_ and decaying to
            // 0.
            return to_ + spring_.evolve(from_ - to_, velocity0_, std::max(0.0, t)).displacement;
        case Kind::ease:
            if (t <= 0) return from_;
            if (duration_ <= 0 || t >= duration_) return to_;
            // For example, from 10 to 20 over 0.2 s, linear at t = 0.1 gives 15.
            return from_ + (to_ - from_) * ease(curve_, t / duration_);
    }
    return to_;
}

double AnimatedValue::velocity(double now) const {
    const double t = now - start_;
    switch (kind_) {
        case Kind::none:
            return 0;
        case Kind::spring:
            return spring_.evolve(from_ - to_, velocity0_, std::max(0.0, t)).velocity;
        case Kind::ease: {
            if (t <= 0 || duration_ <= 0 || t >= duration_) return 0;
            constexpr double h = 1e-4;
            // A central difference with h = 0.1 ms.
            return (value(now + h) - value(now - h)) / (2 * h);
        }
    }
    return 0;
}

bool AnimatedValue::isAnimating(double now) const {
    switch (kind_) {
        case Kind::none:
            return false;
        case Kind::spring:
            // Counts as moving until settle_ seconds after the start. An eased value also counts
            // as moving during its delay, because now − start_ is negative then.
            return now - start_ < settle_;
        case Kind::ease:
            return now - start_ < duration_;
    }
    return false;
}

// The one beat of the GUI thread's frame timers: a precise timer that runs
// while any of them is active and ticks each one that is due.
class FrameBeat final : public QObject {
public:
    static FrameBeat& instance() {
        // Made on first use, after the application; never destroyed, so no
        // timer outlives the event loop in an order that could trouble it.
        static FrameBeat* beat = new FrameBeat;
        return *beat;
    }

    void join(FrameTimer* timer) {
        // A timer that is already listed is not added twice. The first timer to join starts the
        // shared QTimer.
        if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) timers_.push_back(timer);
        if (!timer_.isActive()) timer_.start();
    }
    void leave(FrameTimer* timer) {
        timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
        // The shared QTimer stops once the last timer leaves.
        if (timers_.empty()) timer_.stop();
    }

private:
    FrameBeat() {
        // A precise timer, so that the 16 ms interval holds.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(FrameTimer::interval);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }

    void tick() {
        // The first tick is count 1. A timer with beats_ n runs only on ticks divisible by n.
        ++count_;
        // A frame may start, stop or delete timers: those that left in the
        // meantime are passed over.
        const std::vector<FrameTimer*> due = timers_;
        for (FrameTimer* timer : due) {
            if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
            if (count_ % quint64(timer->beats_) != 0) continue;
            // stop removes the timer from timers_, so later ticks pass it over until start is
            // called again.
            if (!timer->frame_()) timer->stop();
        }
    }

    QTimer timer_;
    std::vector<FrameTimer*> timers_;
    quint64 count_ = 0;
};

FrameTimer::FrameTimer(std::function<bool()> frame, QObject* parent) : QObject(parent), frame_(std::move(frame)) {}

// Leaving the beat here keeps the beat from holding a pointer to a deleted timer.
FrameTimer::~FrameTimer() { stop(); }

void FrameTimer::start() {
    // A repeated start does nothing, so the timer keeps its rhythm.
    if (active_) return;
    active_ = true;
    FrameBeat::instance().join(this);
}

void FrameTimer::setInterval(int milliseconds) {
    milliseconds_ = std::max(1, milliseconds);
    // 33 ms gives 2.06, rounded to 2 beats; 50 ms gives 3 beats; 1 ms rounds to 0 and is raised to
    // 1.
    beats_ = std::max(1, int(std::lround(double(milliseconds_) / interval)));
}

void FrameTimer::stop() {
    if (!active_) return;
    active_ = false;
    FrameBeat::instance().leave(this);
}

} // namespace brightnook

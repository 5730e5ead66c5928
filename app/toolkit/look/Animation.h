// Springs (response, damping fraction) and ease curves: values over time;
// the clock they run on and the frame timer that draws them.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace brightnook {

// Seconds on a monotonic clock, shared by the widgets' springs.
double animationNow();

// A spring of unit mass: stiffness (2π / response)², damping 4π·ζ / response.
// Response is the period of the undamped oscillation in seconds; a damping
// fraction of 1 is critical (no overshoot), below 1 it bounces.
struct Spring {
    double response = 0.55;
    double dampingFraction = 1.0;

    double stiffness() const;
    double damping() const;

    // Displacement and velocity after `t` seconds, starting at x0 with velocity
    // v0, the rest position being 0.
    struct State {
        double displacement;
        double velocity;
    };
    State evolve(double x0, double v0, double t) const;

    // Progress from 0 to 1 after `t` seconds, starting at rest (may overshoot).
    double value(double t) const;
    // Seconds until the motion stays within `epsilon` of the target.
    double settlingDuration(double epsilon = 0.001) const;
};

enum class Ease { linear, easeIn, easeOut, easeInOut };

// The eased progress for a linear progress in 0…1 (clamped).
double ease(Ease curve, double fraction);

// One animated number. Time is whatever clock the caller passes in (seconds);
// a retarget keeps the current value and velocity, so motion stays smooth.
class AnimatedValue final {
public:
    explicit AnimatedValue(double value = 0) : from_(value), to_(value) {}

    // Jumps without animation.
    void set(double value);
    void animate(double target, Spring spring, double now);
    void animate(double target, Ease curve, double duration, double now, double delay = 0);

    double value(double now) const;
    double target() const { return to_; }
    bool isAnimating(double now) const;

private:
    enum class Kind { none, spring, ease };
    double velocity(double now) const;

    Kind kind_ = Kind::none;
    double from_ = 0;
    double to_ = 0;
    double velocity0_ = 0;
    double start_ = 0;
    Spring spring_{};
    Ease curve_ = Ease::linear;
    double duration_ = 0;
    double settle_ = 0; // settling time of the spring in use
};

// The frames of an animation on screen: every 16 ms (about 60 a second) it
// runs `frame`, which draws and answers whether the motion goes on. On false
// the timer stops, until the next start.
//
// Every frame timer of the GUI thread ticks on one shared beat of 16 ms, a
// slower one on every second or fourth beat. The widgets of a window all
// ask for their repaints in the same pass of the event loop, so Qt paints
// the window once per beat: an aurora frame and a vortex frame at different
// moments would each repaint the whole translucent window.
class FrameTimer final : public QObject {
public:
    static constexpr int interval = 16; // milliseconds, one beat

    explicit FrameTimer(std::function<bool()> frame, QObject* parent = nullptr);
    ~FrameTimer() override;

    // Starts ticking from the next beat it is due on; a running timer keeps its rhythm.
    void start();
    // Ticks every `milliseconds` instead, rounded to whole beats (33 caps an
    // endless effect at 30 a second, on every second beat).
    void setInterval(int milliseconds);
    // The interval asked for, and the beats it rounds to.
    int intervalMs() const { return milliseconds_; }
    int beats() const { return beats_; }
    void stop();
    bool isActive() const { return active_; }

private:
    friend class FrameBeat;
    std::function<bool()> frame_;
    int milliseconds_ = interval;
    int beats_ = 1;
    bool active_ = false;
};

} // namespace brightnook

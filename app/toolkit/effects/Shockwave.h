// The ring of light that bursts out of the vortex's core when a cleaning
// ends: a band with bright arms that runs out for 1.35 s, and a spray of
// sparks that are bright where the arms are.
#pragma once

#include <QConicalGradient>

#include <array>
#include <optional>
#include <vector>

class QRandomGenerator;

namespace brightnook {

struct Shockwave {
    struct Spark {
        double angle; // direction, radians (clockwise on screen from 3 o'clock)
        double pace;  // speed relative to the wave
        double lag;   // how far it trails behind the front
        double size;  // stroke width, or glint radius scale
        double phase; // twinkle phase
        double light; // the arms' brightness at `angle`
        int colour;   // white, accent, highlight
        bool isStar;  // a star glint, else a streak
    };
    // The ring at one moment.
    struct Front {
        double radius;   // from the centre
        double width;    // of the band inside the radius
        double strength; // 0…1
        double progress; // fraction of the wave's life
    };

    static constexpr double lifetime = 1.35; // seconds
    static constexpr int sparkCount = 96;
    static constexpr int armStopCount = 49;

    double start = 0;               // when the wave leaves the core, seconds
    double turn = 0;                // rotation of the pattern, radians
    std::array<double, 3> phases{}; // of the arms' three waves
    std::vector<Spark> sparks;

    // A wave with a random pattern, starting at `start`.
    static Shockwave make(double start, QRandomGenerator& random);

    // The arms' brightness at angle `theta` (radians, clockwise on screen
    // from 3 o'clock), in [0.1, 1].
    double brightness(double theta) const;
    // The brightness of the 49 stops, stop k at angle 2π k / 48.
    std::array<double, armStopCount> armStops() const;
    // The arms as a conical gradient of white around `centre`: its alpha at
    // the screen angle θ is brightness(θ). Qt's conical gradient runs
    // counter-clockwise, so the stops are laid out mirrored.
    QConicalGradient arms(QPointF centre = {}) const;

    // The ring at `at` for a core of radius `core` and a reach of `reach`;
    // none outside the wave's life.
    std::optional<Front> front(double at, double core, double reach) const;
};

} // namespace brightnook

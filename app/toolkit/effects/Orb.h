// The orb: a glowing glass sphere in the palette's accent, circled by three
// tilted orbits on which small lights travel, with an optional progress ring
// and any widget in its centre (usually the orb button).
#pragma once

#include "app/toolkit/effects/Motion.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace brightnook {

// The orb's geometry at a moment, without painting. Lengths are in logical
// pixels, relative to the orb's centre; `d` is the nominal diameter.
namespace OrbGeometry {

struct Light {
    QPointF position; // in the orbit's own (rotated) frame
    double depth;     // 1 at the near (lower) point of the ellipse, 0 at the far one
    double coreRadius;
    double coreOpacity; // white
    double haloRadius;
    double haloOpacity; // accent
};

struct Orbit {
    double rotation; // radians, clockwise on screen
    double rx, ry;   // half-axes of the ellipse
    double lineOpacity;
    std::vector<Light> lights;
};

// Side of the square the orb lives in, and the diameters of its parts.
constexpr double frameSide(double d) { return 1.35 * d; }
constexpr double glowDiameter(double d) { return 1.5 * d; }
constexpr double sphereDiameter(double d) { return 0.68 * d; }
constexpr double ringDiameter(double d) { return 0.74 * d; }

// Opacity of the glow's centre: 0.55 calm, 0.8 busy.
double glowOpacity(double energy);
// The common turn of the orbits at time `t` (seconds since 1 January 2001).
double phase(double t, double energy);
// The three orbits with their 3, 4 and 5 lights.
std::array<Orbit, 3> orbits(double d, double t, double energy);

// The progress ring as Qt arc angles in degrees (counter-clockwise positive):
// it starts at 12 o'clock and grows clockwise. None without progress.
struct Ring {
    double diameter;
    double startAngle; // 90
    double spanAngle;  // −360 × progress
};
std::optional<Ring> ring(double d, std::optional<double> progress);

} // namespace OrbGeometry

// Draws the orbits and their lights into a premultiplied picture by adding
// their light to what it holds, as Qt's "plus" mode does. Qt's own strokes
// and discs hand their spans to its thread pool and wait for it; these stay
// on the calling thread, at a fraction of the cost for an idle window.
class OrbitPainter {
public:
    // `centre` and the diameter `d` are in the picture's logical pixels; the
    // picture is premultiplied ARGB (any other is left alone).
    void draw(QImage& picture, QPointF centre, double d, double t, double energy, const QColor& accent);

private:
    // Which pixels the current stroke has already weighed, a bit each.
    std::vector<std::uint64_t> seen_;
};

class Orb final : public QWidget {
    Q_OBJECT

public:
    // Milliseconds between two frames of the calm orb (30 a second).
    static constexpr int calmInterval = 33;

    explicit Orb(QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }

    // Liveliness from 0 (calm) to 1 (busy). The glow glides with `spring`
    // when one is given; the orbits take the new pace at once.
    void setEnergy(double energy, std::optional<Spring> spring = std::nullopt);
    double energy() const { return energy_; }

    // The fraction shown by the ring; none hides it. Changes glide with a
    // spring (response 0.3 s, no overshoot).
    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return progress_; }
    // The ring's fraction on screen at `now` (mid-glide), if there is a ring.
    std::optional<double> shownProgress(double now) const;

    // The nominal diameter (the hero screen uses 330); the widget is
    // 1.35 × that square.
    void setDiameter(double diameter);
    double diameter() const { return diameter_; }

    // The widget shown in the centre, at its size hint; the orb takes it as
    // a child. The one it replaces is hidden, not deleted, so a screen can
    // switch between two centres.
    void setCenter(QWidget* center);
    QWidget* center() const { return center_; }

    // Holds the orbits still (they also stand still while the window is inactive).
    void setReduceMotion(bool on);
    bool isMoving() const { return frames_.isActive(); }

    // Seconds since 1 January 2001 UTC for the orbits; tests pass a virtual clock.
    void setClock(std::function<double()> clock);
    // Seconds on the animation clock for the glides; tests pass a virtual one.
    void setAnimationClock(std::function<double()> clock);

    // One whole picture of the orb at time `t`, centred in `frame`.
    void paintFrame(QPainter& painter, const QRectF& frame, double t);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paceFrames(bool gliding);
    bool frame();
    void updateTimer();
    void placeCenter();
    void dropCaches();

    Theme theme_;
    double energy_ = 0;
    AnimatedValue glow_{0};
    std::optional<double> progress_;
    AnimatedValue ring_{0};
    double diameter_ = 330;
    QPointer<QWidget> center_;
    std::function<double()> clock_;
    std::function<double()> animationClock_;
    double frozenAt_ = 0; // the orbits' time while they stand still
    Motion::Gate gate_;
    FrameTimer frames_;

    // Pictures that never change while theme, size and pixel ratio stay:
    // blurred once, drawn every frame.
    qreal cachedRatio_ = 0;
    QImage glowImage_;   // the glow at full strength; drawn at the energy's opacity
    QImage sphereImage_; // the sphere with its shadow and its outline
    QImage ringGlow_;    // the whole ring's glow, cut to the progress when drawn
    QImage orbitsImage_; // this frame's orbits, added to what lies below
    OrbitPainter orbitPainter_;
};

} // namespace brightnook

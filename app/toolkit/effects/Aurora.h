// The slowly moving coloured background of the window: a 3 × 3 mesh of the
// palette's nine colours whose inner points drift on slow sine waves,
// darkened a little towards the bottom.
#pragma once

#include "app/toolkit/effects/EffectFrames.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <array>
#include <functional>

namespace brightnook {

class AuroraBackground final : public QWidget {
    Q_OBJECT

public:
    explicit AuroraBackground(QWidget* parent = nullptr);

    // A change of palette glides over with a spring (response 1.6 s, no overshoot).
    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }

    // Holds the picture still; palette changes still glide.
    void setReduceMotion(bool on);
    // The desktop's wish for less motion: GTK's gtk-enable-animations set
    // off, or KDE's animation speed at 0, in the user's configuration folder.
    static bool systemReducesMotion();
    bool reduceMotion() const { return frames_.reduceMotion(); }

    // Still while motion is reduced or the window is not the active one.
    bool isPaused() const;
    // Whether the frame timer runs (animating, or gliding between palettes).
    bool isTicking() const { return frames_.isActive(); }
    // The time of the picture on screen, in seconds since 1 January 2001 UTC.
    double frameTime() const { return frameTime_; }
    // The nine colours on screen at `now` (mid-glide they are blended).
    std::array<QColor, 9> colours(double now) const;

    // The clock, in seconds since 1 January 2001 UTC; tests pass a virtual one.
    void setClock(std::function<double()> clock);
    static double referenceNow();

    // The nine mesh points at time `t`, row by row from the top left, in unit
    // coordinates of the view (0 at the left and top).
    static std::array<QPointF, 9> points(double t);

    // The colour of the mesh at `t` at the unit point `at` (0 to 1 across
    // and down), darkened towards the bottom, each channel from 0 to 1.
    static std::array<float, 3> colourAt(const std::array<QColor, 9>& colours, double t, QPointF at);
    // One frame of the mesh at `t`, darkened towards the bottom, rasterised
    // at `size` pixels (small: renderFrame scales it up).
    static QImage renderMesh(const std::array<QColor, 9>& colours, double t, QSize size);
    // The whole picture at `t`, `size` pixels large: the mesh sampled on a
    // grid of `sampleGrid(size)` points, scaled up bilinearly with 8 bits of
    // fraction and an ordered dither, so dark, slow gradients carry no bands.
    // The dither pattern is fixed to the pixel grid: a still picture does not shimmer.
    static QImage renderFrame(const std::array<QColor, 9>& colours, double t, QSize size);
    // The same into `image`, whose pixels are reused when it has that size.
    static void renderFrame(const std::array<QColor, 9>& colours, double t, QSize size, QImage& image);
    // The whole background at `t` over `rect` of `painter`.
    static void paintFrame(QPainter& painter, const QRectF& rect, const std::array<QColor, 9>& colours, double t);

    // The sample grid for a picture of `size`: the field's patches span half
    // the view whatever its size, so a grid of about 60 × 40 points keeps
    // them equally smooth everywhere (a window's frame is scaled up from one
    // point every 20 pixels); no coarser than that, however large.
    static QSize sampleGrid(QSize size);
    // The frame rates: the drift is slow (a point moves at most 30 pixels a
    // second, under one colour level per frame at 15 frames a second), a
    // change of palette is quicker.
    static constexpr int driftInterval = 1000 / 15;
    static constexpr int glideInterval = 1000 / 30;
    // The interval the timer runs at now (driftInterval or glideInterval).
    int frameInterval() const { return frames_.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Moves the picture to the current time unless it stands still, and
    // sets the frame rate for drifting or gliding.
    void follow();
    void followActivation();
    bool gliding(double now) const;

    Theme theme_;
    std::array<QColor, 9> from_{}; // colours the glide started from
    AnimatedValue glide_{1};       // 0 → 1 from `from_` to `theme_.mesh`
    std::function<double()> clock_;
    double frameTime_ = 0;
    EffectFrames frames_;
    // The picture last rendered, and what it shows: exposing part of the
    // widget again only copies from it.
    QImage frame_;
    double frameShows_ = -1;
    std::array<QColor, 9> coloursShown_{};
};

} // namespace brightnook

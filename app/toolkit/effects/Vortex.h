// The whirlpool that fills the window while a tool removes things: glowing
// motes spiral into a pulsing core, the items' icons circle it and spin in as
// the removal advances, and at the end a shockwave bursts out of the core.
#pragma once

#include "app/toolkit/effects/EffectFrames.h"
#include "app/toolkit/effects/LightStrokes.h"
#include "app/toolkit/effects/Shockwave.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/CleaningShow.h"

#include <QHash>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPainter;
class QRandomGenerator;

namespace brightnook {

// What the vortex remembers, and its geometry at any moment: plain values,
// no widget. Times are seconds on one clock.
class VortexState final {
public:
    struct Mote {
        double angle;  // starting angle, radians
        double offset; // starting point of its inward cycle
        double speed;  // cycles per second at full speed
        double size;   // stroke width
        bool warm;     // the highlight, else the accent
    };

    // The quantities one frame shares.
    struct Frame {
        double tau;  // seconds since the vortex began
        double ramp; // 0 → 1 over the first 1.4 s
        QPointF centre;
        double reach; // 0.62 × the shorter side
        double core0; // the core's size from the progress: 26 → 52
        double kick;  // the wave's swell of the core
        double beat;  // the swallowed icons' pulse of the core
        double coreRadius;
        std::optional<Shockwave::Front> front;
    };

    struct MoteStroke {
        QLineF line; // from the tail to the head
        double width;
        double opacity;
        bool warm;
    };

    struct IconPose {
        int index; // of the item in the show
        QPointF centre;
        double rotation; // radians
        double side;     // of the icon's square
        double opacity;
        double scale; // 1 → 0.08 while it falls in; sizes the shadow
    };

    struct SparkPose {
        QPointF head; // in the wave's own frame (centred, squashed, turned)
        QPointF tail; // streaks only
        double opacity;
        double radius; // stars only
    };

    static constexpr int moteCount = 520;
    static constexpr int maxIcons = 11;
    static constexpr double fallDuration = 0.62; // seconds an icon takes to fall in

    VortexState(std::vector<Mote> motes, double started);
    static std::vector<Mote> randomMotes(QRandomGenerator& random, int count = moteCount);

    // Follows the show at `now`: newly consumed items start to fall, and the
    // finale schedules the wave for when the last icon lands (once).
    void follow(const CleaningShow& show, double now, QRandomGenerator& random);

    const std::vector<Mote>& motes() const { return motes_; }
    const std::map<int, double>& swallowed() const { return swallowed_; }
    const std::optional<Shockwave>& wave() const { return wave_; }

    // The swell of the core `d` seconds after the wave left: peaks near
    // 0.64 at 0.07 s and fades within a second. 0 for d ≤ 0.
    static double kick(double d);
    // The core's pulse from the falling icons: the strongest contribution.
    double coreBeat(double now) const;

    Frame frame(QSizeF size, double progress, double now) const;
    static MoteStroke mote(const Mote& mote, const Frame& frame);
    // How hard a passing ring pushes what lies at radius `r`.
    static double bump(double r, const std::optional<Shockwave::Front>& front);
    // The icons still visible, in drawing order; at most 11.
    std::vector<IconPose> icons(int itemCount, const Frame& frame, double now) const;
    // A spark of the wave, or none while it is still inside the core.
    static std::optional<SparkPose> spark(const Shockwave::Spark& spark, const Frame& frame);

private:
    std::vector<Mote> motes_;
    std::map<int, double> swallowed_;
    std::optional<Shockwave> wave_;
    double started_;
};

// Icons drawn by the vortex, rasterised once per item with their blurred
// shadow, never per frame.
class VortexIcons final {
public:
    struct Entry {
        QImage image; // the icon at 62 logical pixels over its blurred shadow
        qreal margin; // of the shadow around the icon, logical pixels
    };
    const Entry& entry(int index, const QIcon& icon, const QColor& accent, qreal ratio);
    void clear() { entries_.clear(); }

private:
    QHash<qint64, Entry> entries_; // by icon cache key
    QColor accent_;
    qreal ratio_ = 0;
};

class Vortex final : public QWidget {
    Q_OBJECT

public:
    explicit Vortex(QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }
    // The show being played. A change of `consumed` or `isFinale` starts the
    // newly consumed icons falling and, at the finale, the wave; the first
    // show sets the scene without either.
    void setShow(const CleaningShow& show);
    const CleaningShow& show() const { return show_; }
    const VortexState& state() const { return state_; }

    void setReduceMotion(bool on);
    bool isMoving() const { return frames_.isActive(); }
    // Seconds on the animation clock; tests pass a virtual one.
    void setClock(std::function<double()> clock);
    // Where the motes and the wave draw their randomness (the global
    // generator unless set); tests and benches pass a seeded one to see the
    // same frames every run. Draws the motes anew.
    void setRandom(QRandomGenerator* random);

    // The whole picture at `now`, over `painter`'s area of `size`.
    void paintFrame(QPainter& painter, QSizeF size, double now);
    // The wave's arms (its conical gradient) as a square picture.
    static QImage armsMask(const Shockwave& wave);
    static constexpr int armsMaskSide = 512;
    // The band of the wave's front, drawn into a layer, masked there by the
    // arms (`armsMask` of the wave) and added to `painter`.
    static void drawBand(QPainter& painter, const Shockwave& wave, const Shockwave::Front& front,
                         const VortexState::Frame& frame, const Theme& theme, const QImage& arms);

    QSize sizeHint() const override { return {1160, 760}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme theme_;
    CleaningShow show_;
    bool hasShow_ = false;
    std::function<double()> clock_;
    QRandomGenerator* random_;
    VortexState state_;
    double shown_ = 0; // the time of the picture on screen
    EffectFrames frames_;
    VortexIcons icons_;
    LightStrokes moteLight_;
    QImage armsMask_;
    double armsFor_ = -1; // the start of the wave `armsMask_` belongs to
};

} // namespace brightnook

// A full-window burst of confetti and sparkles over a shower of falling
// glitter, shown after a cleaning that freed something. It takes no input:
// clicks pass through to what lies below.
#pragma once

#include "app/toolkit/effects/EffectFrames.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QColor>
#include <QPointF>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QRandomGenerator;

namespace brightnook {

class SparkleBurst final : public QWidget {
    Q_OBJECT

public:
    struct Piece {
        double angle; // direction of flight, radians
        double speed; // launch speed, pixels per second
        double life;  // seconds until it is gone
        double size;  // pixels
        double spin;  // radians per second
        double phase; // of twinkle, flip and rotation
        int colour;   // index into the burst palette
        bool isStar;  // a star, else a confetti strip
    };
    struct Flake {
        double x;      // fraction of the width
        double speed;  // fall heights per second
        double offset; // starting point of the fall cycle
        double size;   // glint radius before twinkling
        double phase;  // of sway and twinkle
        int colour;
    };

    // Where a piece is at one moment and how it looks.
    struct PiecePose {
        QPointF position;
        double opacity;
        double starRadius; // stars
        double rotation;   // strips: radians
        QSizeF strip;      // strips: width × height, centred on the position
    };
    struct FlakePose {
        QPointF position;
        double radius;
        double opacity;
    };
    struct Flash {
        QPointF centre;
        double radius;
        double strength; // 1 at the start, 0 at 0.5 s
    };

    static constexpr int pieceCount = 300;
    static constexpr int flakeCount = 46;

    static std::vector<Piece> randomPieces(QRandomGenerator& random, int count = pieceCount);
    static std::vector<Flake> randomFlakes(QRandomGenerator& random, int count = flakeCount);

    // White, the accent, the highlight and a fixed pink.
    static std::array<QColor, 4> palette(const Theme& theme);
    // The burst's centre in an area of `size`: across the middle, at 42 % of the height.
    static QPointF centre(QSizeF size);
    static std::optional<Flash> flash(double t, QSizeF size);
    // None once the piece's life is over.
    static std::optional<PiecePose> pose(const Piece& piece, double t, QSizeF size);
    // The glitter's strength: 0 before 0.7 s, 1 from 1.9 s on.
    static double glitterFade(double t);
    // None while the glitter is invisible.
    static std::optional<FlakePose> pose(const Flake& flake, double t, QSizeF size);

    // From this moment on only the glitter moves: the flash and every piece are gone.
    static constexpr double burstEnd = 3.25;
    // What changes between the pictures at `from` and at `to` (both after
    // the burst): where the flakes were and where they are.
    static QRegion glitterDamage(const std::vector<Flake>& flakes, double from, double to, QSizeF size);
    // The whole effect `t` seconds after it began, added to what `painter` holds.
    static void paint(QPainter& painter, QSizeF size, double t, const Theme& theme, const std::vector<Piece>& pieces,
                      const std::vector<Flake>& flakes);

    explicit SparkleBurst(QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }
    // A new layout and a new start: a new celebration.
    void restart();
    // Seconds since the burst began.
    double elapsed() const;
    const std::vector<Piece>& pieces() const { return pieces_; }
    const std::vector<Flake>& flakes() const { return flakes_; }

    void setReduceMotion(bool on);
    bool isMoving() const { return frames_.isActive(); }
    // Seconds on the animation clock; tests pass a virtual one.
    void setClock(std::function<double()> clock);

    QSize sizeHint() const override { return {1160, 760}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme theme_;
    std::vector<Piece> pieces_;
    std::vector<Flake> flakes_;
    std::function<double()> clock_;
    double started_ = 0;
    double shown_ = -1; // the time of the picture on screen; −1 before the first moving frame
    EffectFrames frames_;
};

} // namespace brightnook

/*
 * Plays a full-window celebration: a flash, pieces flung from a point 42 % down the widget that
 * fall away, and glitter flakes that drift down after them. Each pose is a pure function of time
 * t, and paint adds them all with the Plus mode. The widget keeps a random set of pieces and
 * flakes, measures t from started_, and paints the moment stored in shown_. After the burst, its
 * frame damage covers only the flakes' old and new places. A shown_ of −1 means nothing has been
 * painted since the last restart or clock change.
 */
#include "app/toolkit/effects/SparkleBurst.h"

#include "app/toolkit/effects/EffectMath.h"
#include "app/toolkit/effects/Glint.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brightnook {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;
constexpr int framesPerSecond = 30;
// The picture of a burst that has never moved: every piece gone, the glitter at full strength.
constexpr double stillMoment = 3.2;

using effects::between;

using effects::withAlpha;

} // namespace

std::vector<SparkleBurst::Piece> SparkleBurst::randomPieces(QRandomGenerator& random, int count) {
    std::vector<Piece> pieces;
    // A negative count yields no pieces; the guard stops reserve from receiving a huge unsigned
    // size.
    pieces.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        Piece piece{};
        piece.angle = between(random, 0, twoPi);
        piece.speed = between(random, 240, 1050);
        piece.life = between(random, 1.4, 3.2);
        piece.size = between(random, 3, 11);
        piece.spin = between(random, -9, 9);
        piece.phase = between(random, 0, twoPi);
        piece.colour = int(random.bounded(4));
        // About 55 % of the pieces are star glints; the rest are tumbling strips.
        piece.isStar = random.generateDouble() < 0.55;
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<SparkleBurst::Flake> SparkleBurst::randomFlakes(QRandomGenerator& random, int count) {
    std::vector<Flake> flakes;
    flakes.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        Flake flake{};
        // x is a fraction of the width, speed is in heights per second, and offset sets where in
        // its fall the flake starts.
        flake.x = between(random, 0, 1);
        flake.speed = between(random, 0.05, 0.13);
        flake.offset = between(random, 0, 1);
        flake.size = between(random, 2.5, 7);
        flake.phase = between(random, 0, twoPi);
        flake.colour = int(random.bounded(4));
        flakes.push_back(flake);
    }
    return flakes;
}

std::array<QColor, 4> SparkleBurst::palette(const Theme& theme) {
    // The index order matches the pieces' and flakes' colour field, 0 to 3.
    return {QColor(Qt::white), theme.accent, theme.highlight, QColor(0xFF, 0x8F, 0xC7)};
}

// For example, an 800 × 600 widget bursts from (400, 252).
QPointF SparkleBurst::centre(QSizeF size) { return {size.width() * 0.5, size.height() * 0.42}; }

std::optional<SparkleBurst::Flash> SparkleBurst::flash(double t, QSizeF size) {
    if (t < 0 || t >= 0.5) return std::nullopt;
    // The flash lasts 0.5 s. At t = 0.25 it has a radius of 345 px and half strength.
    return Flash{centre(size), 120 + 900 * t, 1 - 2 * t};
}

std::optional<SparkleBurst::PiecePose> SparkleBurst::pose(const Piece& piece, double t, QSizeF size) {
    // Negative times clamp to 0, so a piece sits at the centre before the start.
    t = std::max(0.0, t);
    if (t >= piece.life) return std::nullopt;
    const double twinkle = 0.65 + 0.35 * std::sin(12 * t + piece.phase);
    // Opacity stays full until the last 45 % of the piece's life, then falls linearly. For
    // example, with life 2 and t 1.5 it is 0.5 / 0.9 ≈ 0.56 × the twinkle.
    const double opacity = std::min((piece.life - t) / (0.45 * piece.life), 1.0) * twinkle;
    // The outward drift approaches speed / 2.4 (at most 437.5 px). The 170 t² term pulls the piece
    // downward.
    const double d = piece.speed * (1 - std::exp(-2.4 * t)) / 2.4;
    const QPointF c = centre(size);
    PiecePose pose{};
    pose.position = QPointF(c.x() + std::cos(piece.angle) * d, c.y() + std::sin(piece.angle) * d + 170 * t * t);
    pose.opacity = opacity;
    pose.starRadius = piece.size * (0.8 + 0.4 * twinkle);
    pose.rotation = piece.spin * t + piece.phase;
    // The strip narrows and widens with a cosine to look like tumbling. The added 1 keeps it at
    // least 1 px wide.
    pose.strip = QSizeF(piece.size * std::abs(std::cos(piece.phase + 0.7 * piece.spin * t)) + 1, 1.4 * piece.size);
    return pose;
}

// Glitter is absent until 0.7 s and reaches full strength at 1.9 s.
double SparkleBurst::glitterFade(double t) { return std::clamp((t - 0.7) / 1.2, 0.0, 1.0); }

std::optional<SparkleBurst::FlakePose> SparkleBurst::pose(const Flake& flake, double t, QSizeF size) {
    const double fade = glitterFade(t);
    if (fade <= 0) return std::nullopt;
    const double s = std::sin(3 * t + flake.phase);
    const double cycle = t * flake.speed + flake.offset;
    FlakePose pose{};
    pose.position = QPointF(size.width() * (flake.x + 0.02 * std::sin(0.8 * t + flake.phase)),
                            (size.height() + 40) * (cycle - std::floor(cycle)) - 20);
    pose.radius = flake.size * (0.6 + 0.5 * (0.5 + 0.5 * s));
    pose.opacity = fade * 0.55 * (0.5 + 0.5 * s);
    return pose;
}

void SparkleBurst::paint(QPainter& painter, QSizeF size, double t, const Theme& theme, const std::vector<Piece>& pieces,
                         const std::vector<Flake>& flakes) {
    const auto colours = palette(theme);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Plus mode adds each colour's light to what lies below instead of covering it. Save and
    // restore return the caller's painter unchanged.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setPen(Qt::NoPen);

    if (const auto light = flash(t, size)) {
        QRadialGradient gradient(light->centre, light->radius);
        gradient.setColorAt(0, withAlpha(Qt::white, 0.85 * light->strength));
        gradient.setColorAt(0.5, withAlpha(theme.accent, 0.4 * light->strength));
        gradient.setColorAt(1, withAlpha(theme.accent, 0));
        painter.setBrush(gradient);
        painter.drawEllipse(light->centre, light->radius, light->radius);
    }

    for (const Piece& piece : pieces) {
        const auto p = pose(piece, t, size);
        if (!p) continue;
        // Masking with 3 keeps the index inside the four-colour palette.
        const QColor colour = withAlpha(colours[size_t(piece.colour & 3)], p->opacity);
        if (piece.isStar) {
            painter.fillPath(Glint::path(p->position, p->starRadius), colour);
        } else {
            painter.save();
            painter.translate(p->position);
            // QPainter::rotate takes degrees, while poses hold radians.
            painter.rotate(p->rotation * 180 / std::numbers::pi);
            painter.fillRect(QRectF(-p->strip.width() / 2, -p->strip.height() / 2, p->strip.width(), p->strip.height()),
                             colour);
            painter.restore();
        }
    }

    // Before 0.7 s every flake would return none, so the loop is skipped entirely.
    if (glitterFade(t) > 0) {
        for (const Flake& flake : flakes) {
            const auto p = pose(flake, t, size);
            if (!p || p->opacity <= 0) continue;
            painter.fillPath(Glint::path(p->position, p->radius),
                             withAlpha(colours[size_t(flake.colour & 3)], p->opacity));
        }
    }
    painter.restore();
}

QRegion SparkleBurst::glitterDamage(const std::vector<Flake>& flakes, double from, double to, QSizeF size) {
    std::vector<QRegion> parts;
    for (const Flake& flake : flakes) {
        QRect part;
        for (double t : {from, to})
            if (const auto p = pose(flake, t, size)) {
                // The glint reaches its radius from the centre; the margin
                // holds the antialiasing and the moment between tick and paint.
                const double reach = p->radius + 4;
                const QRect place =
                    QRectF(p->position.x() - reach, p->position.y() - reach, 2 * reach, 2 * reach).toAlignedRect();
                // A flake moves a few pixels a frame: its old and new places
                // are one rectangle, unless it jumped (back to the top).
                if (!part.isNull() && !part.adjusted(-8, -8, 8, 8).intersects(place)) parts.emplace_back(part);
                part = part.isNull() || !part.adjusted(-8, -8, 8, 8).intersects(place) ? place : part | place;
            }
        if (!part.isNull()) parts.emplace_back(part);
    }
    // United in pairs: one rectangle at a time would cost the square of their number.
    while (parts.size() > 1) {
        // Neighbours merge into the front half. For example, 5 regions become 3, then 2, then 1.
        for (size_t i = 0; i + 1 < parts.size(); i += 2) parts[i / 2] = parts[i] | parts[i + 1];
        // An odd leftover is carried into the last slot of the halved list.
        if (parts.size() % 2) parts[parts.size() / 2] = parts.back();
        parts.resize((parts.size() + 1) / 2);
    }
    return parts.empty() ? QRegion() : parts.front();
}

SparkleBurst::SparkleBurst(QWidget* parent)
    : QWidget(parent), theme_(Theme::violet()), clock_(&animationNow), frames_(*this, 1000 / framesPerSecond) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    pieces_ = randomPieces(*QRandomGenerator::global());
    flakes_ = randomFlakes(*QRandomGenerator::global());
    started_ = clock_();
    // After the burst only the falling glitter changes: a frame repaints
    // just the flakes' old and new places, not the whole window.
    frames_.setDamage([this] {
        const double now = elapsed();
        // During the burst, and on the first frame that crosses its end (including a shown_ of −1
        // after a restart), the whole widget is repainted, because pieces can be anywhere.
        if (shown_ < burstEnd || now < burstEnd) return QRegion(rect());
        return glitterDamage(flakes_, shown_, now, QSizeF(size()));
    });
}

void SparkleBurst::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void SparkleBurst::restart() {
    pieces_ = randomPieces(*QRandomGenerator::global());
    flakes_ = randomFlakes(*QRandomGenerator::global());
    started_ = clock_();
    // A shown_ of −1 forces the next frame's damage to cover the whole widget.
    shown_ = -1;
    frames_.refresh();
}

double SparkleBurst::elapsed() const { return clock_() - started_; }

void SparkleBurst::setReduceMotion(bool on) { frames_.setReduceMotion(on); }

void SparkleBurst::setClock(std::function<double()> clock) {
    // Timing restarts on the new clock, because started_ from the old clock would not be
    // comparable.
    clock_ = clock ? std::move(clock) : std::function<double()>(&animationNow);
    started_ = clock_();
    shown_ = -1;
    update();
}

void SparkleBurst::paintEvent(QPaintEvent*) {
    // Still, it shows the moment it stopped at; moving again, the current one.
    if (frames_.allowed()) shown_ = elapsed();
    // Never moved (less motion asked for): the calm glitter, without the burst.
    const double t = shown_ >= 0 ? shown_ : stillMoment;
    QPainter painter(this);
    paint(painter, QSizeF(size()), t, theme_, pieces_, flakes_);
}

} // namespace brightnook

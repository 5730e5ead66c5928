/*
 * Computes and paints the whirlpool frame by frame. VortexState keeps the motes, a map from each
 * consumed item's index to the time it began to fall, and at most one shockwave. frame() gathers
 * the quantities one moment shares, and mote(), icons() and spark() turn them into poses.
 * VortexIcons caches each item's icon with its blurred accent shadow. The widget passes show
 * changes to follow(), fixes the moment in paintEvent, and paintFrame adds motes, glow, band,
 * sparks and flash as light before drawing the icons over them.
 */
#include "app/toolkit/effects/Vortex.h"

#include "app/toolkit/effects/EffectMath.h"
#include "app/toolkit/look/Blur.h"
#include "app/toolkit/widgets/Controls.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brightnook {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2 * pi;
constexpr double squash = 0.86; // the whirl's height against its width
// Integer division: the frame interval passed to EffectFrames is 33 ms, about 30.3 frames per
// second.
constexpr int framesPerSecond = 30;
constexpr double iconSide = 62;
constexpr double iconShadowRadius = 12;
constexpr double bandResolution = 0.5; // of the device's pixels

using effects::between;

// The part after the floor, always in [0, 1), negatives included: -0.25 gives 0.75. It wraps each
// mote's inward cycle.
double fraction(double x) { return x - std::floor(x); }

using effects::withAlpha;

double degrees(double radians) { return radians * 180 / pi; }

} // namespace

// --- state and geometry -------------------------------------------------------------------

VortexState::VortexState(std::vector<Mote> motes, double started) : motes_(std::move(motes)), started_(started) {}

// A zero or negative count reserves nothing and returns an empty vector, since the loop never
// runs.
std::vector<VortexState::Mote> VortexState::randomMotes(QRandomGenerator& random, int count) {
    std::vector<Mote> motes;
    motes.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        Mote mote{};
        mote.angle = between(random, 0, twoPi);
        mote.offset = between(random, 0, 1);
        mote.speed = between(random, 0.22, 0.5);
        mote.size = between(random, 0.7, 2.3);
        // bounded(2) yields 0 or 1, so each mote is warm with even odds.
        mote.warm = random.bounded(2) == 1;
        motes.push_back(mote);
    }
    return motes;
}

// try_emplace keeps the first date of each index, so repeated shows with the same `consumed` never
// restart a fall. The wave is made only once. If items fell, it is timed for when the last lands:
// last fall began at 10.0, so the wave starts at 10.62. The max with `now` keeps it out of the
// past.
void VortexState::follow(const CleaningShow& show, double now, QRandomGenerator& random) {
    for (int i = 0; i < show.consumed; ++i) swallowed_.try_emplace(i, now);
    if (show.isFinale && !wave_) {
        double at = now;
        if (!swallowed_.empty()) {
            double latest = swallowed_.begin()->second;
            for (const auto& [index, date] : swallowed_) latest = std::max(latest, date);
            at = latest + fallDuration;
        }
        wave_ = Shockwave::make(std::max(at, now), random);
    }
}

// The negated test also turns NaN into 0. At d = 0.07: exp(-0.315) ≈ 0.730 times (1 − exp(-2.1)) ≈
// 0.878 gives about 0.64. The second factor makes the swell rise over a few hundredths of a second
// rather than jump.
double VortexState::kick(double d) {
    if (!(d > 0)) return 0;
    return std::exp(-4.5 * d) * (1 - std::exp(-30 * d));
}

// Each icon contracts the core during its last 0.22 s of fall, down to -0.3 at landing. At 0.11 s
// before landing drawIn is 0.5, giving -0.075. After landing, the -0.3·exp(-30f) term starts the
// swell at that same -0.3 so the pulse has no jump. The contribution largest in size wins, keeping
// its sign.
double VortexState::coreBeat(double now) const {
    double strongest = 0;
    for (const auto& [index, date] : swallowed_) {
        const double f = now - date - fallDuration;
        double contribution;
        if (f < 0) {
            const double drawIn = std::max(1 + f / 0.22, 0.0);
            contribution = -0.3 * drawIn * drawIn;
        } else {
            contribution = 0.3 * std::exp(-5 * f) * (1 - std::exp(-30 * f)) - 0.3 * std::exp(-30 * f);
        }
        if (std::abs(contribution) > std::abs(strongest)) strongest = contribution;
    }
    return strongest;
}

// ramp reaches 1 at 1.4 s. core0 grows with the clamped progress: 0.5 gives 39. The radius wobbles
// ±3 at 5 rad/s before the beat and kick scale it. `front` stays empty until a wave exists.
VortexState::Frame VortexState::frame(QSizeF size, double progress, double now) const {
    Frame f{};
    f.tau = now - started_;
    f.ramp = std::clamp(f.tau / 1.4, 0.0, 1.0);
    f.centre = QPointF(size.width() / 2, size.height() / 2);
    f.reach = 0.62 * std::min(size.width(), size.height());
    f.core0 = 26 + 26 * std::clamp(progress, 0.0, 1.0);
    f.kick = wave_ ? kick(now - wave_->start) : 0;
    f.beat = coreBeat(now);
    f.coreRadius = (f.core0 + 3 * std::sin(5 * f.tau)) * (1 + f.beat + 0.6 * f.kick);
    if (wave_) f.front = wave_->front(now, f.core0, f.reach);
    return f;
}

// A Gaussian around the ring's radius. With width 20 the scale is 25, so a point 25 px off the
// front gets exp(-1) ≈ 0.37 of the strength.
double VortexState::bump(double r, const std::optional<Shockwave::Front>& front) {
    if (!front) return 0;
    const double x = (r - front->radius) / (0.55 * front->width + 14);
    return front->strength * std::exp(-x * x);
}

VortexState::MoteStroke VortexState::mote(const Mote& mote, const Frame& frame) {
    // p runs 0 → 1 as the mote travels inward, at only 45 % speed at the start and full speed once
    // ramp reaches 1.
    const double p = fraction(mote.offset + frame.tau * mote.speed * (0.45 + 0.55 * frame.ramp));
    // p = 0 puts the mote at reach + 8, p = 1 at 8. With reach 400 and p = 0.5: 400 × 0.354 + 8 ≈
    // 149.
    const double r = frame.reach * std::pow(1 - p, 1.5) + 8;
    const double push = bump(r, frame.front);
    const double radius = r + 38 * push;
    // The 7p² term makes motes wind faster near the core; the wave's push also nudges them round.
    const double theta = mote.angle + 0.8 * frame.tau + 7 * p * p + 0.14 * push;
    const auto at = [&](double angle, double rho) {
        return QPointF(frame.centre.x() + rho * std::cos(angle), frame.centre.y() + squash * rho * std::sin(angle));
    };
    // Fades in over the first fifth of the cycle and out over the last sixth.
    const double fade = std::min(5 * p, 1.0) * std::min(6 * (1 - p), 1.0);
    MoteStroke stroke{};
    // The tail trails behind in angle and lies slightly further out, so each stroke points along
    // the inward spiral.
    stroke.line = QLineF(at(theta - (0.05 + 0.2 * p), (1.05 + 0.1 * p) * radius), at(theta, radius));
    stroke.width = mote.size * (1 + push);
    stroke.opacity = std::min((1 + 1.5 * push) * fade * 0.75, 1.0);
    stroke.warm = mote.warm;
    return stroke;
}

// Scans items from index 0 and keeps those not yet swallowed or still falling, up to maxIcons.
// Angles are spread by index over `slots`.
std::vector<VortexState::IconPose> VortexState::icons(int itemCount, const Frame& frame, double now) const {
    std::vector<IconPose> poses;
    if (itemCount <= 0) return poses;
    std::vector<int> visible;
    for (int i = 0; i < itemCount && int(visible.size()) < maxIcons; ++i) {
        const auto found = swallowed_.find(i);
        if (found == swallowed_.end() || now - found->second < fallDuration) visible.push_back(i);
    }
    const int slots = std::min(itemCount, maxIcons);
    // For the first 0.9 s the orbit starts at twice its size and eases in cubically while opacity
    // rises from 0.
    const double intro = std::pow(1 - std::clamp(frame.tau / 0.9, 0.0, 1.0), 3);
    const double orbit = 0.62 * frame.reach * (1 + intro);
    for (size_t k = 0; k < visible.size(); ++k) {
        const int index = visible[k];
        double w = 0.55 * frame.tau + twoPi * index / slots;
        double opacity = 1 - intro, b = orbit, c = 1;
        if (const auto found = swallowed_.find(index); found != swallowed_.end()) {
            // Over fallDuration, a3 eases from 0 to 1. The icon gains two extra turns (4π), its
            // orbit shrinks to the centre, and its scale falls to 0.08. The rotation term rises to
            // 2.76 rad.
            const double a = std::clamp((now - found->second) / fallDuration, 0.0, 1.0);
            const double a3 = a * a * a;
            w += 4 * pi * a3;
            opacity = 1 - a3 * a3;
            b = orbit * (1 - a3);
            c = 1 - 0.92 * a3;
        }
        // The wave shoves the icon outward by up to 22.8 px times the push and enlarges it by up
        // to 10 %.
        const double push = bump(b, frame.front);
        const double shove = frame.front ? 22.8 * push : 0;
        const double grow = frame.front ? 1 + 0.1 * push : 1;
        IconPose pose{};
        pose.index = index;
        pose.centre = QPointF(frame.centre.x() + std::cos(w) * (b + shove),
                              frame.centre.y() + squash * std::sin(w) * (b + shove));
        pose.rotation = 0.1 * std::sin(1.3 * frame.tau + double(k)) + 3 * (1 - c);
        pose.side = iconSide * c * grow;
        pose.opacity = opacity;
        pose.scale = c;
        poses.push_back(pose);
    }
    return poses;
}

// rho eases q from core0 out toward core0 + 1.25 × reach, minus the spark's lag behind the front.
// q is capped at 1, so a spark stops at its last radius. Positions are unsquashed and unturned;
// the caller's transform applies both.
std::optional<VortexState::SparkPose> VortexState::spark(const Shockwave::Spark& spark, const Frame& frame) {
    if (!frame.front) return std::nullopt;
    const Shockwave::Front& front = *frame.front;
    const auto rho = [&](double q) {
        return frame.core0 + 1.25 * frame.reach * (1 - std::pow(1 - q, 2.6)) - 0.8 * front.width * spark.lag;
    };
    const double q = std::min(front.progress * spark.pace, 1.0);
    const double head = rho(q);
    if (head <= frame.core0) return std::nullopt;
    // twinkle swings between 0.1 and 1, setting opacity and a star radius of 2.2 to 4 times the
    // spark's size.
    const double twinkle = 0.55 + 0.45 * std::sin(15 * frame.tau + spark.phase);
    SparkPose pose{};
    pose.head = QPointF(head * std::cos(spark.angle), head * std::sin(spark.angle));
    // The tail is the head's path slightly earlier and 0.05 rad behind, which makes the streak.
    const double tail = rho(std::max(q - 0.03, 0.0));
    pose.tail = QPointF(tail * std::cos(spark.angle - 0.05), tail * std::sin(spark.angle - 0.05));
    pose.opacity = (0.3 + 0.7 * spark.light) * std::min(1.5 * front.strength, 1.0) * twinkle;
    pose.radius = spark.size * (2 + 2 * twinkle);
    return pose;
}

// --- icons --------------------------------------------------------------------------------

const VortexIcons::Entry& VortexIcons::entry(int index, const QIcon& icon, const QColor& accent, qreal ratio) {
    // Each image bakes in the accent and the pixel ratio, so a change of either drops every entry.
    if (accent != accent_ || ratio != ratio_) {
        entries_.clear();
        accent_ = accent;
        ratio_ = ratio;
    }
    // Icons without a picture get per-index negative keys. Their entry has a null image, which
    // paintFrame skips.
    const qint64 key = icon.isNull() ? -1 - index : icon.cacheKey();
    auto found = entries_.find(key);
    if (found != entries_.end()) return *found;
    Entry entry;
    // The blur spreads three box widths of half the radius each.
    entry.margin = 1.6 * iconShadowRadius;
    if (!icon.isNull()) {
        // The pixmap can come out smaller than asked for; `target` centres it in the 62-px square
        // inside the margin.
        QImage picture = icon.pixmap(QSize(int(iconSide), int(iconSide)), ratio).toImage();
        // With ratio 1 here, `target` works in raw pixels. At ratio 2 the side is ceil((62 + 2 ×
        // 19.2) × 2) = 201.
        picture.setDevicePixelRatio(1);
        const int side = int(std::ceil((iconSide + 2 * entry.margin) * ratio));
        const QSizeF drawn = QSizeF(picture.size()) / ratio;
        const QRectF target((entry.margin + (iconSide - drawn.width()) / 2) * ratio,
                            (entry.margin + (iconSide - drawn.height()) / 2) * ratio, drawn.width() * ratio,
                            drawn.height() * ratio);
        // The icon's silhouette in the accent at 55 %, blurred once, then the
        // icon over it: one picture to draw per frame.
        entry.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        entry.image.fill(Qt::transparent);
        {
            QPainter p(&entry.image);
            p.drawImage(target, picture);
            // SourceIn keeps only the icon's alpha, turning it into an accent silhouette for the
            // shadow.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(entry.image.rect(), withAlpha(accent, 0.55));
        }
        // Box radius of half the shadow radius in device pixels: 6 at ratio 1, 12 at ratio 2,
        // never below 1.
        Blur::boxBlur(entry.image, std::max(1, int(std::lround(iconShadowRadius * ratio / 2))),
                      Blur::Edge::transparent);
        {
            QPainter p(&entry.image);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // The sharp icon goes over its own blurred silhouette.
            p.drawImage(target, picture);
        }
        // Restoring the ratio makes the image draw at its logical size.
        entry.image.setDevicePixelRatio(ratio);
    }
    return *entries_.insert(key, entry);
}

// --- widget -------------------------------------------------------------------------------

Vortex::Vortex(QWidget* parent)
    : QWidget(parent),
      theme_(Theme::violet()),
      clock_(&animationNow),
      random_(QRandomGenerator::global()),
      state_(VortexState::randomMotes(*random_), clock_()),
      frames_(*this, 1000 / framesPerSecond) {
    // Only the effect's pixels cover the widgets below, and clicks fall through to them.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    shown_ = clock_();
}

void Vortex::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void Vortex::setShow(const CleaningShow& show) {
    // Only a change after the first show starts falls or the wave; the first show only records the
    // scene.
    const bool follow = hasShow_ && (show.consumed != show_.consumed || show.isFinale != show_.isFinale);
    show_ = show;
    hasShow_ = true;
    if (follow) state_.follow(show_, clock_(), *random_);
    update();
}

void Vortex::setReduceMotion(bool on) { frames_.setReduceMotion(on); }

// A null generator falls back to the global one. The state is rebuilt, so the vortex restarts:
// falls and any wave are dropped.
void Vortex::setRandom(QRandomGenerator* random) {
    random_ = random ? random : QRandomGenerator::global();
    state_ = VortexState(VortexState::randomMotes(*random_), clock_());
    update();
}

// A null clock means animationNow. The motes are kept, but the state restarts at the new clock's
// time and forgets falls and any wave.
void Vortex::setClock(std::function<double()> clock) {
    clock_ = clock ? std::move(clock) : std::function<double()>(&animationNow);
    state_ = VortexState(state_.motes(), clock_());
    shown_ = clock_();
    update();
}

QImage Vortex::armsMask(const Shockwave& wave) {
    QImage mask(armsMaskSide, armsMaskSide, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    // The arms' gradient is centred on the square, matching the band's centred ring.
    painter.fillRect(mask.rect(), wave.arms(QPointF(armsMaskSide / 2.0, armsMaskSide / 2.0)));
    return mask;
}

void Vortex::drawBand(QPainter& painter, const Shockwave& wave, const Shockwave::Front& front,
                      const VortexState::Frame& frame, const Theme& theme, const QImage& arms) {
    // The band spans from one front width inside the ring to 26 px outside, with the inner edge
    // never below 0.
    const double outer = front.radius + 26;
    const double inner = std::max(0.0, front.radius - front.width);
    QTransform local;
    local.translate(frame.centre.x(), frame.centre.y());
    local.scale(1, squash);
    // The same turn as the sparks in paintFrame, so band and sparks stay aligned.
    local.rotate(degrees(wave.turn + 1.2 * front.progress));
    const QTransform toWorld = local * painter.worldTransform();

    // The layer covers the band's box within the picture, no more, at half
    // the device's resolution: the band is soft, and a wide ring at full
    // resolution would cost more than the rest of the frame.
    const qreal ratio = (painter.device() ? painter.device()->devicePixelRatioF() : 1.0) * bandResolution;
    // The picture's size is taken as twice the centre, since frame() centres the whirl.
    const QRectF picture(0, 0, 2 * frame.centre.x(), 2 * frame.centre.y());
    const QRect box = toWorld.mapRect(QRectF(-outer, -outer, 2 * outer, 2 * outer))
                          .intersected(painter.worldTransform().mapRect(picture))
                          .toAlignedRect();
    if (box.isEmpty()) return;

    const double S = front.strength, Rf = front.radius, Wf = front.width;
    // Gradient positions run from 0 at the inner circle to 1 at the outer one.
    const auto at = [&](double rho) { return std::clamp((rho - inner) / (outer - inner), 0.0, 1.0); };
    std::vector<std::pair<double, QColor>> stops = {
        {0, Qt::transparent},
        {at(Rf - 0.72 * Wf), withAlpha(theme.mesh[4], 0.5 * S)},
        {at(Rf - 0.3 * Wf), withAlpha(theme.accent, 0.55 * S)},
        {at(Rf - 6), withAlpha(theme.highlight, 0.85 * S)},
        {at(Rf - 1), withAlpha(Qt::white, S)},
        {at(Rf + 3), withAlpha(theme.highlight, 0.35 * S)},
        {1, Qt::transparent},
    };
    // A narrow front can clamp stops or put them out of order (with width 10, Rf − 6 lies inside
    // Rf − 3), so they are sorted before use.
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QRadialGradient band(QPointF(), outer, QPointF(), inner);
    for (const auto& [position, colour] : stops) band.setColorAt(position, colour);

    QPainterPath ring;
    ring.addEllipse(QPointF(), outer, outer);
    ring.addEllipse(QPointF(), inner, inner); // odd-even: the hole

    // One layer kept between calls and grown only as needed, so later frames allocate nothing.
    // Each call clears just the part it uses.
    static QImage layer;
    const QSize pixels(int(std::ceil(box.width() * ratio)), int(std::ceil(box.height() * ratio)));
    if (layer.width() < pixels.width() || layer.height() < pixels.height())
        layer = QImage(pixels.expandedTo(layer.size()), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(1);
    {
        QPainter p(&layer);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(QPoint(0, 0), pixels), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // No antialiasing: the band is clear at both edges of its ring, so
        // the ring's outline never shows, and Qt fills and masks it in half
        // the time without.
        QTransform toLayer = toWorld;
        // Into the ring's world position, then shifted to the box's corner, then scaled to the
        // layer's lower resolution.
        toLayer *= QTransform::fromTranslate(-box.left(), -box.top());
        toLayer *= QTransform::fromScale(ratio, ratio);
        p.setTransform(toLayer);
        p.setPen(Qt::NoPen);
        p.fillPath(ring, band);
        // Only where the arms are bright does the band show. The arms are a
        // conical gradient, rasterised once per wave (per pixel it is costly).
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QBrush mask(arms);
        QTransform spread;
        spread.translate(-outer, -outer);
        // Stretches the square mask over the ring's box from -outer to outer.
        spread.scale(2 * outer / arms.width(), 2 * outer / arms.height());
        mask.setTransform(spread);
        p.fillPath(ring, mask);
    }
    painter.save();
    // The box is in device pixels, so the transform is dropped; Plus adds light, and only the used
    // part of the layer is read.
    painter.resetTransform();
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.drawImage(QRectF(box), layer, QRectF(0, 0, pixels.width(), pixels.height()));
    painter.restore();
}

void Vortex::paintFrame(QPainter& painter, QSizeF size, double now) {
    const VortexState::Frame f = state_.frame(size, show_.progress, now);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Everything up to the flash adds light to what lies below. The motes
    // and the sparks' streaks go into a picture of light of their own, added
    // in one go (adding is the same in any order).
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The light layer matches the device's pixels, so strokes stay sharp on high-density screens.
    moteLight_.begin(QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))), ratio);
    for (const VortexState::Mote& mote : state_.motes()) {
        const VortexState::MoteStroke stroke = VortexState::mote(mote, f);
        // Strokes too faint to see are skipped.
        if (stroke.opacity <= 0.002) continue;
        moteLight_.add(stroke.line, stroke.width,
                       withAlpha(stroke.warm ? theme_.highlight : theme_.accent, stroke.opacity));
    }
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Plus);

    painter.setPen(Qt::NoPen);
    // The glow reaches three times the core's radius; a negative radius draws nothing.
    const double glow = 3 * std::max(0.0, f.coreRadius);
    if (glow > 0) {
        QRadialGradient core(f.centre, glow);
        core.setColorAt(0, Qt::white);
        core.setColorAt(0.5, withAlpha(theme_.accent, 0.65));
        core.setColorAt(1, Qt::transparent);
        painter.setBrush(core);
        // Clear at its rim, the glow needs no antialiasing (which would double its cost).
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawEllipse(f.centre, glow, glow);
        painter.setRenderHint(QPainter::Antialiasing);
    }

    const auto& wave = state_.wave();
    if (wave && f.front) {
        // The costly arms mask is rebuilt once per wave, keyed by the wave's start time.
        if (armsFor_ != wave->start) {
            armsMask_ = armsMask(*wave);
            armsFor_ = wave->start;
        }
        drawBand(painter, *wave, *f.front, f, theme_, armsMask_);
        // The sparks in the wave's own frame: centred, squashed, turned.
        QTransform local;
        local.translate(f.centre.x(), f.centre.y());
        local.scale(1, squash);
        local.rotate(degrees(wave->turn + 1.2 * f.front->progress));
        painter.save();
        painter.setTransform(local, true);
        const QColor sparkColours[3] = {Qt::white, theme_.accent, theme_.highlight};
        for (const Shockwave::Spark& spark : wave->sparks) {
            const auto pose = VortexState::spark(spark, f);
            if (!pose) continue;
            // Out-of-range colour indices fall back to the nearest of the three.
            const QColor colour = withAlpha(sparkColours[std::clamp(spark.colour, 0, 2)], pose->opacity);
            // Stars are filled at once in the wave's frame. Streaks are mapped to widget
            // coordinates and added to the light layer.
            if (spark.isStar)
                painter.fillPath(Glint::path(pose->head, pose->radius), colour);
            else
                moteLight_.add(local.map(QLineF(pose->head, pose->tail)), spark.size, colour);
        }
        painter.restore();
    }

    if (const QRect lit = moteLight_.touched(); !lit.isEmpty()) {
        // `touched` is in device pixels; dividing by the ratio places it in logical coordinates.
        const QRectF target(lit.left() / ratio, lit.top() / ratio, lit.width() / ratio, lit.height() / ratio);
        painter.drawImage(target, moteLight_.image(), QRectF(lit));
    }

    // The flash follows the kick: at its peak of about 0.64, strength is 0.83 and the radius is
    // 8.26 × core0. It turns slowly with tau.
    if (f.kick > 0.01) {
        const double strength = std::min(1.3 * f.kick, 1.0);
        const double g = f.core0 * (2.5 + 9 * f.kick);
        painter.save();
        painter.translate(f.centre);
        painter.rotate(degrees(0.5 * f.tau));
        QRadialGradient flash(QPointF(), g);
        flash.setColorAt(0, withAlpha(Qt::white, strength));
        flash.setColorAt(0.16, withAlpha(theme_.highlight, 0.45 * strength));
        flash.setColorAt(0.42, withAlpha(theme_.accent, 0.14 * strength));
        flash.setColorAt(0.9, Qt::transparent);
        painter.fillPath(Glint::path(QPointF(), g), flash);
        painter.restore();
    }
    painter.restore();

    // The icons, over the light, with their usual blending. The edges of
    // their pictures are clear (the shadow fades out within the margin), so
    // they are drawn without antialiasing, which halves their cost.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Each pose's index is below itemCount, so the items lookup stays in range.
    const int itemCount = int(show_.items.size());
    for (const VortexState::IconPose& pose : state_.icons(itemCount, f, now)) {
        // Icons just appearing have opacity 0 and are skipped.
        if (pose.opacity <= 0) continue;
        const VortexIcons::Entry& entry =
            icons_.entry(pose.index, show_.items[size_t(pose.index)].icon, theme_.accent, ratio);
        if (entry.image.isNull()) continue;
        painter.save();
        painter.setOpacity(std::clamp(pose.opacity, 0.0, 1.0));
        painter.translate(pose.centre);
        painter.rotate(degrees(pose.rotation));
        // The shadow's radius shrinks with the icon (12 × its scale), as the picture does.
        const double side = (iconSide + 2 * entry.margin) * pose.side / iconSide;
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), entry.image);
        painter.restore();
    }
    painter.restore();
}

void Vortex::paintEvent(QPaintEvent*) {
    // When frames_ does not allow a new frame, the previous moment is painted again, so the
    // picture holds still.
    if (frames_.allowed()) shown_ = clock_();
    QPainter painter(this);
    paintFrame(painter, QSizeF(size()), shown_);
}

} // namespace brightnook

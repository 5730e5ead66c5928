#include "app/toolkit/effects/Orb.h"

#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/effects/EffectMath.h"
#include "app/toolkit/effects/LayerCache.h"
#include "app/toolkit/look/Blur.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brightnook {

namespace {

constexpr double pi = std::numbers::pi;
const Spring ringSpring{0.3, 1.0};

using effects::withAlpha;

using effects::canvas;

// Blur half-width in device pixels for a shadow `radius` (the look's one convention).
int blurRadius(double radius, qreal ratio) { return std::max(1, int(std::lround(radius * ratio / 2.0))); }

// Where a kept picture of `size` centred on `centre` starts, on whole device
// pixels: a picture laid down there is copied, not resampled (which would
// cost every frame a filtering pass, spread over threads).
QPointF wholePixels(QPointF centre, QSizeF size, qreal ratio) {
    return QPointF(std::round((centre.x() - size.width() / 2) * ratio) / ratio,
                   std::round((centre.y() - size.height() / 2) * ratio) / ratio);
}

} // namespace

// --- geometry -----------------------------------------------------------------------------

double OrbGeometry::glowOpacity(double energy) { return 0.55 + 0.25 * energy; }

double OrbGeometry::phase(double t, double energy) { return t * (0.25 + 1.7 * energy); }

std::array<OrbGeometry::Orbit, 3> OrbGeometry::orbits(double d, double t, double energy) {
    const double phi = phase(t, energy);
    std::array<Orbit, 3> out;
    for (int i = 0; i < 3; ++i) {
        Orbit& orbit = out[size_t(i)];
        orbit.rx = d * (0.52 + 0.07 * i);
        orbit.ry = orbit.rx * (0.32 + 0.07 * i);
        orbit.rotation = 0.12 * phi + i * pi / 3;
        orbit.lineOpacity = 0.1 + 0.12 * energy;
        const int n = i + 3;
        const double psi = phi * (0.8 + 0.25 * i);
        for (int j = 0; j < n; ++j) {
            const double a = psi + 2 * pi * j / n;
            const double v = (std::sin(a) + 1) / 2;
            const double w = 1.6 + 2.2 * v + 1.6 * energy;
            orbit.lights.push_back({QPointF(orbit.rx * std::cos(a), orbit.ry * std::sin(a)), v, w, 0.35 + 0.65 * v,
                                    3 * w, 0.12 + 0.2 * v});
        }
    }
    return out;
}

std::optional<OrbGeometry::Ring> OrbGeometry::ring(double d, std::optional<double> progress) {
    if (!progress) return std::nullopt;
    return Ring{ringDiameter(d), 90, -360 * std::clamp(*progress, 0.0, 1.0)};
}

// --- widget -------------------------------------------------------------------------------

Orb::Orb(QWidget* parent)
    : QWidget(parent),
      theme_(Theme::violet()),
      clock_(&AuroraBackground::referenceNow),
      animationClock_(&animationNow),
      gate_(*this, [this] { updateTimer(); }),
      frames_([this] { return frame(); }, this) {
    setAttribute(Qt::WA_TranslucentBackground);
    frozenAt_ = clock_();
}

void Orb::setTheme(const Theme& theme) {
    if (theme == theme_ && theme.accent == theme_.accent && theme.highlight == theme_.highlight) return;
    theme_ = theme;
    dropCaches();
    update();
}

void Orb::setEnergy(double energy, std::optional<Spring> spring) {
    energy = std::clamp(energy, 0.0, 1.0);
    energy_ = energy;
    if (spring)
        glow_.animate(energy, *spring, animationClock_());
    else
        glow_.set(energy);
    updateTimer();
    update();
}

void Orb::setProgress(std::optional<double> progress) {
    if (progress) progress = std::clamp(*progress, 0.0, 1.0);
    if (progress == progress_) return;
    if (progress && progress_)
        ring_.animate(*progress, ringSpring, animationClock_());
    else if (progress)
        ring_.set(*progress);
    progress_ = progress;
    updateTimer();
    update();
}

std::optional<double> Orb::shownProgress(double now) const {
    if (!progress_) return std::nullopt;
    return std::clamp(ring_.value(now), 0.0, 1.0);
}

void Orb::setDiameter(double diameter) {
    diameter = std::max(1.0, diameter);
    if (diameter == diameter_) return;
    diameter_ = diameter;
    dropCaches();
    updateGeometry();
    placeCenter();
    update();
}

void Orb::setCenter(QWidget* center) {
    if (center_ == center) return;
    if (center_) center_->hide();
    center_ = center;
    if (center_) {
        center_->setParent(this);
        center_->show();
        placeCenter();
    }
}

void Orb::setReduceMotion(bool on) { gate_.setReduceMotion(on); }

void Orb::setClock(std::function<double()> clock) {
    clock_ = clock ? std::move(clock) : std::function<double()>(&AuroraBackground::referenceNow);
    frozenAt_ = clock_();
    update();
}

void Orb::setAnimationClock(std::function<double()> clock) {
    animationClock_ = clock ? std::move(clock) : std::function<double()>(&animationNow);
}

QSize Orb::sizeHint() const {
    const int side = int(std::ceil(OrbGeometry::frameSide(diameter_)));
    return {side, side};
}

QSize Orb::minimumSizeHint() const { return sizeHint(); }

void Orb::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCenter();
}

void Orb::placeCenter() {
    if (!center_) return;
    const QSize size = center_->sizeHint().isValid() ? center_->sizeHint() : center_->size();
    center_->setGeometry(QRect(QPoint(0, 0), size).translated(rect().center() - QRect(QPoint(0, 0), size).center()));
}

bool Orb::frame() {
    // Its frames leave the picture kept of the window's row alone.
    LayerCache::repaintLive(*this);
    const double now = animationClock_();
    const bool gliding = ring_.isAnimating(now) || glow_.isAnimating(now);
    paceFrames(gliding);
    return isVisible() && (gate_.allowed() || gliding);
}

void Orb::paceFrames(bool gliding) {
    // Calm, the lights travel a pixel or two a frame at 30 frames a second;
    // busy or gliding, the orb takes every beat.
    frames_.setInterval(gliding || energy_ > 0 ? FrameTimer::interval : calmInterval);
}

void Orb::updateTimer() {
    const double now = animationClock_();
    paceFrames(ring_.isAnimating(now) || glow_.isAnimating(now));
    const bool needed = isVisible() && (gate_.allowed() || ring_.isAnimating(now) || glow_.isAnimating(now));
    if (needed)
        frames_.start();
    else
        frames_.stop();
    update();
}

void Orb::dropCaches() {
    cachedRatio_ = 0;
    glowImage_ = QImage();
    sphereImage_ = QImage();
    ringGlow_ = QImage();
}

void Orb::paintFrame(QPainter& painter, const QRectF& frame, double t) {
    const double d = diameter_;
    const QPointF c = frame.center();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (ratio != cachedRatio_) {
        dropCaches();
        cachedRatio_ = ratio;
    }
    const double now = animationClock_();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The kept pictures land on whole device pixels: unless the painter
    // scales or turns, they are copied as they are. Smoothing would send
    // every copy through Qt's general path, split across its thread pool.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, painter.deviceTransform().type() > QTransform::TxTranslate);

    // 1. The glow, blurred once at full strength and drawn at the energy's opacity.
    if (glowImage_.isNull()) {
        const double outer = 0.62 * d, margin = 48;
        glowImage_ = canvas(QSizeF(2 * (outer + margin), 2 * (outer + margin)), ratio);
        {
            QPainter p(&glowImage_);
            p.setRenderHint(QPainter::Antialiasing);
            const QPointF middle(outer + margin, outer + margin);
            QRadialGradient gradient(middle, outer);
            gradient.setColorAt(0.1 * d / outer, theme_.accent);
            gradient.setColorAt(1, withAlpha(theme_.accent, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(gradient);
            p.drawEllipse(middle, outer, outer);
        }
        Blur::boxBlur(glowImage_, blurRadius(30, ratio), Blur::Edge::transparent);
    }
    painter.setOpacity(std::clamp(OrbGeometry::glowOpacity(std::clamp(glow_.value(now), 0.0, 1.0)), 0.0, 1.0));
    const QSizeF glowSize = glowImage_.deviceIndependentSize();
    painter.drawImage(wholePixels(c, glowSize, ratio), glowImage_);
    painter.setOpacity(1);

    // 2. The orbits, added to what lies below so crossing lights brighten.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QColor white(Qt::white);
    for (const OrbGeometry::Orbit& orbit : OrbGeometry::orbits(d, t, energy_)) {
        painter.save();
        painter.translate(c);
        painter.rotate(orbit.rotation * 180 / pi);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(white, orbit.lineOpacity), 1));
        painter.drawEllipse(QPointF(), orbit.rx, orbit.ry);
        painter.setPen(Qt::NoPen);
        for (const OrbGeometry::Light& light : orbit.lights) {
            painter.setBrush(withAlpha(theme_.accent, light.haloOpacity));
            painter.drawEllipse(light.position, light.haloRadius, light.haloRadius);
            painter.setBrush(withAlpha(white, light.coreOpacity));
            painter.drawEllipse(light.position, light.coreRadius, light.coreRadius);
        }
        painter.restore();
    }
    painter.restore();

    // 3. The sphere with its shadow and angular outline, drawn once.
    const double sphere = OrbGeometry::sphereDiameter(d);
    const double sphereMargin = 14 + 40;
    if (sphereImage_.isNull()) {
        const double side = sphere + 2 * sphereMargin;
        sphereImage_ = canvas(QSizeF(side, side), ratio);
        QPainter p(&sphereImage_);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(sphereMargin, sphereMargin, sphere, sphere);
        QPainterPath circle;
        circle.addEllipse(box);
        Surfaces::shadow(p, circle, QColor::fromRgbF(0, 0, 0, 0.28f), 24, QPointF(0, 14));
        // Clear the sphere's own area of shadow: the glass fill is translucent.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(circle, Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QRadialGradient fill(QPointF(box.left() + 0.34 * sphere, box.top() + 0.26 * sphere), 0.46 * d);
        fill.setColorAt(0, TextLook::white(0.26));
        fill.setColorAt(0.5, TextLook::white(0.05));
        fill.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.18f));
        p.fillPath(circle, fill);
        // Clockwise from 3 o'clock; Qt's conical gradient turns the other way.
        QConicalGradient stroke(box.center(), 0);
        const QColor stops[5] = {TextLook::white(0.8), TextLook::white(0.08), withAlpha(theme_.accent, 0.7),
                                 TextLook::white(0.08), TextLook::white(0.8)};
        for (int i = 0; i < 5; ++i) stroke.setColorAt(1.0 - i / 4.0, stops[i]);
        QPen pen(QBrush(stroke), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
    }
    const QSizeF sphereSize = sphereImage_.deviceIndependentSize();
    painter.drawImage(wholePixels(c, sphereSize, ratio), sphereImage_);

    // 4. The progress ring with its glow: the whole ring's glow is blurred
    // once and cut to the part drawn.
    if (const auto ring = OrbGeometry::ring(d, shownProgress(now))) {
        const double radius = ring->diameter / 2;
        const double glowMargin = 24;
        if (ringGlow_.isNull()) {
            const double side = ring->diameter + 2 * glowMargin;
            ringGlow_ = canvas(QSizeF(side, side), ratio);
            QPainter p(&ringGlow_);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(theme_.accent, 5));
            p.drawEllipse(QPointF(side / 2, side / 2), radius, radius);
            p.end();
            Blur::boxBlur(ringGlow_, blurRadius(8, ratio), Blur::Edge::transparent);
        }
        const double fraction = -ring->spanAngle / 360;
        if (fraction > 0) {
            const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
            // The glow where the ring is drawn: its sector, and round ends.
            const double reach = radius + glowMargin;
            QPainterPath cut;
            cut.moveTo(c);
            cut.arcTo(QRectF(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach), ring->startAngle, ring->spanAngle);
            cut.closeSubpath();
            const double endAngle = (ring->startAngle + ring->spanAngle) * pi / 180;
            const QPointF head(c.x() + radius * std::cos(endAngle), c.y() - radius * std::sin(endAngle));
            cut.addEllipse(QPointF(c.x(), c.y() - radius), 7, 7);
            cut.addEllipse(head, 7, 7);
            cut.setFillRule(Qt::WindingFill);
            painter.save();
            painter.setClipPath(cut);
            const QSizeF glowSize = ringGlow_.deviceIndependentSize();
            painter.drawImage(wholePixels(c, glowSize, ratio), ringGlow_);
            painter.restore();

            // The stroke: laid out from 3 o'clock clockwise with its gradient
            // from the top left, then the whole turned back by 90°.
            painter.save();
            painter.translate(c);
            painter.rotate(-90);
            const QRectF local(-radius, -radius, 2 * radius, 2 * radius);
            QLinearGradient gradient(local.topLeft(), local.bottomRight());
            gradient.setColorAt(0, theme_.accent);
            gradient.setColorAt(1, theme_.highlight);
            QPen pen(QBrush(gradient), 5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            QPainterPath arc;
            arc.arcMoveTo(local, 0);
            arc.arcTo(local, 0, -360 * fraction);
            painter.drawPath(arc);
            painter.restore();
        }
    }
    painter.restore();
}

void Orb::paintEvent(QPaintEvent*) {
    if (gate_.allowed()) frozenAt_ = clock_();
    QPainter painter(this);
    paintFrame(painter, QRectF(rect()), frozenAt_);
}

} // namespace brightnook

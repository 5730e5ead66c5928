#include "app/toolkit/effects/Orb.h"

#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/effects/EffectMath.h"
#include "app/toolkit/effects/LayerCache.h"
#include "app/toolkit/look/Blur.h"
#include "app/toolkit/look/SmallBlends.h"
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
#include <tuple>
#include <utility>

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

// --- orbits -------------------------------------------------------------------------------

namespace {

// A colour premultiplied by its alpha, in levels of 0 to 255.
struct Light {
    float red, green, blue, alpha;
};

Light premultiplied(const QColor& colour) {
    const float a = colour.alphaF() * 255;
    return {colour.redF() * a, colour.greenF() * a, colour.blueF() * a, a};
}

// Adds `light` over `coverage` of a pixel: the saturated sum, mixed with
// what was there by the coverage.
inline void addLight(QRgb& pixel, const Light& light, double coverage) {
    const auto add = [coverage](int level, float amount) {
        const double sum = std::min(255.0, level + double(amount));
        return int(level + (sum - level) * coverage + 0.5);
    };
    pixel = qRgba(add(qRed(pixel), light.red), add(qGreen(pixel), light.green), add(qBlue(pixel), light.blue),
                  add(qAlpha(pixel), light.alpha));
}

// A filled disc of `radius` device pixels around `middle`, its edge
// smoothed over one pixel.
void addDisc(QImage& picture, QPointF middle, double radius, const Light& light) {
    const int top = std::max(0, int(std::floor(middle.y() - radius - 1)));
    const int bottom = std::min(picture.height() - 1, int(std::ceil(middle.y() + radius + 1)));
    const int left = std::max(0, int(std::floor(middle.x() - radius - 1)));
    const int right = std::min(picture.width() - 1, int(std::ceil(middle.x() + radius + 1)));
    auto* pixels = reinterpret_cast<QRgb*>(picture.bits());
    const size_t stride = size_t(picture.bytesPerLine()) / sizeof(QRgb);
    for (int y = top; y <= bottom; ++y) {
        QRgb* row = pixels + size_t(y) * stride;
        const double dy = y + 0.5 - middle.y();
        for (int x = left; x <= right; ++x) {
            const double dx = x + 0.5 - middle.x();
            const double coverage = radius + 0.5 - std::sqrt(dx * dx + dy * dy);
            if (coverage > 0) addLight(row[x], light, std::min(coverage, 1.0));
        }
    }
}

} // namespace

void OrbitPainter::draw(QImage& picture, QPointF centre, double d, double t, double energy, const QColor& accent) {
    if (picture.format() != QImage::Format_ARGB32_Premultiplied) return;
    const double ratio = picture.devicePixelRatio();
    const int width = picture.width(), height = picture.height();
    seen_.resize((size_t(width) * size_t(height) + 63) / 64);
    const QPointF c = centre * ratio;
    const double halfPen = ratio / 2; // a pen one logical pixel wide
    // The pixels each side of a crossing that the line may light: a thin
    // line lights the two whose centres lie within a pixel of it along the
    // column (or row); a wider pen, up to half a pixel beyond its edge along
    // a perpendicular, which at 45° reaches √2 times as far along a column.
    const int spread = halfPen <= 0.5 ? 1 : int(std::ceil((halfPen + 0.5) * std::numbers::sqrt2));
    auto* pixels = reinterpret_cast<QRgb*>(picture.bits());
    const size_t stride = size_t(picture.bytesPerLine()) / sizeof(QRgb);
    for (const OrbGeometry::Orbit& orbit : OrbGeometry::orbits(d, t, energy)) {
        std::fill(seen_.begin(), seen_.end(), 0);
        const double cosR = std::cos(orbit.rotation), sinR = std::sin(orbit.rotation);
        const double a = orbit.rx * ratio, b = orbit.ry * ratio;
        const double a2 = 1 / (a * a), b2 = 1 / (b * b);
        const auto onScreen = [&](double u, double v) {
            return QPointF(c.x() + u * cosR - v * sinR, c.y() + u * sinR + v * cosR);
        };
        const Light line = premultiplied(withAlpha(Qt::white, orbit.lineOpacity));
        // The ellipse's outline, walked in steps of about a pixel. Between
        // two steps the line crosses the centres of some pixel columns and
        // rows; the few pixels around each crossing are weighed, each once.
        // A pixel's share is how near its centre lies to the line, measured
        // across the line's main direction as a thin line is drawn pixel by
        // pixel (along a perpendicular for wider pens).
        const auto weigh = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= width || y >= height) return;
            const size_t index = size_t(y) * size_t(width) + size_t(x);
            std::uint64_t& word = seen_[index / 64];
            const std::uint64_t bit = std::uint64_t(1) << (index % 64);
            if (word & bit) return;
            word |= bit;
            const double dx = x + 0.5 - c.x(), dy = y + 0.5 - c.y();
            const double u = dx * cosR + dy * sinR, v = -dx * sinR + dy * cosR;
            const double g = u * u * a2 + v * v * b2 - 1;
            const double gu = 2 * u * a2, gv = 2 * v * b2;
            const double gx = gu * cosR - gv * sinR, gy = gu * sinR + gv * cosR;
            const double across = halfPen <= 0.5 ? std::max(std::abs(gx), std::abs(gy)) : std::sqrt(gx * gx + gy * gy);
            if (across <= 0) return;
            const double coverage = halfPen + 0.5 - std::abs(g) / across;
            if (coverage > 0) addLight(pixels[size_t(y) * stride + size_t(x)], line, std::min(coverage, 1.0));
        };
        const double perimeter = pi * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b)));
        const int steps = std::max(8, int(std::ceil(perimeter)));
        const double turnCos = std::cos(2 * pi / steps), turnSin = std::sin(2 * pi / steps);
        double cosT = 1, sinT = 0;
        QPointF from = onScreen(a, 0);
        for (int step = 1; step <= steps; ++step) {
            std::tie(cosT, sinT) = std::pair(cosT * turnCos - sinT * turnSin, sinT * turnCos + cosT * turnSin);
            const QPointF to = step == steps ? onScreen(a, 0) : onScreen(a * cosT, b * sinT);
            // The pixel columns whose centres the step crosses, each with the
            // pixels above and below the crossing, and likewise the rows.
            for (const bool columns : {true, false}) {
                const double start = columns ? from.x() : from.y(), along = (columns ? to.x() : to.y()) - start;
                const double sideStart = columns ? from.y() : from.x(), side = (columns ? to.y() : to.x()) - sideStart;
                const int first = int(std::ceil(std::min(start, start + along) - 0.5));
                const int last = int(std::floor(std::max(start, start + along) - 0.5));
                for (int i = first; i <= last; ++i) {
                    const double at = along == 0 ? sideStart : sideStart + (i + 0.5 - start) * side / along;
                    const int nearest = int(std::floor(at - 0.5));
                    for (int j = nearest - spread + 1; j <= nearest + spread; ++j) {
                        if (columns)
                            weigh(i, j);
                        else
                            weigh(j, i);
                    }
                }
            }
            from = to;
        }
        for (const OrbGeometry::Light& light : orbit.lights) {
            const QPointF at = onScreen(light.position.x() * ratio, light.position.y() * ratio);
            addDisc(picture, at, light.haloRadius * ratio, premultiplied(withAlpha(accent, light.haloOpacity)));
            addDisc(picture, at, light.coreRadius * ratio, premultiplied(withAlpha(Qt::white, light.coreOpacity)));
        }
    }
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
    const QRect area = frame.toAlignedRect();
    if (orbitsImage_.isNull() || orbitsImage_.deviceIndependentSize() != QSizeF(area.size()) ||
        orbitsImage_.devicePixelRatio() != ratio)
        orbitsImage_ = canvas(QSizeF(area.size()), ratio);
    else
        orbitsImage_.fill(Qt::transparent);
    orbitPainter_.draw(orbitsImage_, c - QPointF(area.topLeft()), d, t, energy_, theme_.accent);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    SmallBlends::drawImage(painter, area, orbitsImage_);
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

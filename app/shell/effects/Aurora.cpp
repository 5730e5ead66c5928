/*
 * Paints an animated colour field from a 3×3 mesh of nodes: corners stay put, edge midpoints slide
 * along their edge and the centre drifts freely, all as sines of time. For each sample, Newton
 * steps find the mesh coordinates (u, v) that land on it, and the colours of its patch's four
 * nodes are blended with eased weights, then darkened toward the bottom. The field is rendered at
 * about one sample per ten device pixels and scaled up smoothly. A theme change glides the colours
 * with a spring from what is on screen. A timer runs while the widget is visible and either motion
 * is allowed or a glide is on; while paused, `frameTime_` stays put, so the mesh holds still.
 */
#include "app/shell/effects/Aurora.h"

#include "app/shell/effects/Motion.h"

#include <QDateTime>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brightnook {

namespace {

// Seconds between 1 January 1970 and 1 January 2001, UTC.
constexpr double referenceOffset = 978307200.0;

const Spring themeSpring{1.6, 1.0};

// Quadratic Lagrange basis through the nodes 0, ½ and 1, and its slope:
// the mesh passes exactly through its nine points.
void basis(double s, double out[3], double slope[3])
{
    // Each weight is 1 at its own node and 0 at the other two, e.g. s = 0.5 gives (0, 1, 0); the
    // three weights sum to 1 for any s, and the slopes sum to 0.
    out[0] = 2 * (s - 0.5) * (s - 1);
    out[1] = -4 * s * (s - 1);
    out[2] = 2 * s * (s - 0.5);
    slope[0] = 4 * s - 3;
    slope[1] = -8 * s + 4;
    slope[2] = 4 * s - 1;
}

double smoothstep(double a)
{
    // Maps 0, 0.5 and 1 to themselves with zero slope at both ends.
    return a * a * (3 - 2 * a);
}

struct Rgb {
    float r, g, b;
};

} // namespace

AuroraBackground::AuroraBackground(QWidget* parent)
    : QWidget(parent), theme_(Theme::violet()), clock_(&AuroraBackground::referenceNow)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    from_ = theme_.mesh;
    frameTime_ = clock_();
    timer_.setInterval(frameInterval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AuroraBackground::tick);
}

double AuroraBackground::referenceNow()
{
    // The mesh's sine phases are taken from this count of seconds, with millisecond resolution.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceOffset;
}

void AuroraBackground::setClock(std::function<double()> clock)
{
    // An empty function falls back to referenceNow. `frameTime_` is reset so the next paint uses
    // the new clock's time.
    clock_ = clock ? std::move(clock) : std::function<double()>(&AuroraBackground::referenceNow);
    frameTime_ = clock_();
}

std::array<QPointF, 9> AuroraBackground::points(double t)
{
    // Computed in double precision, kept as 32-bit floats like the picture's own points.
    auto f = [](double v) { return double(float(v)); };
    // Edge midpoints move only along their edge, so the mesh always spans the unit square. The
    // centre swings by 0.2, e.g. x from 0.3 to 0.7.
    return {
        QPointF(0, 0),
        QPointF(f(0.5 + 0.12 * std::sin(0.17 * t + 0.4)), 0),
        QPointF(1, 0),
        QPointF(0, f(0.5 + 0.14 * std::sin(0.17 * t + 1.9))),
        QPointF(f(0.5 + 0.2 * std::sin(0.13 * t + 2.7)), f(0.5 + 0.2 * std::sin(0.11 * t + 4.1))),
        QPointF(1, f(0.5 + 0.14 * std::sin(0.17 * t + 3.3))),
        QPointF(0, 1),
        QPointF(f(0.5 + 0.12 * std::sin(0.17 * t + 5.2)), 1),
        QPointF(1, 1),
    };
}

QImage AuroraBackground::renderMesh(const std::array<QColor, 9>& colours, double t, QSize size)
{
    if (size.isEmpty()) return {};
    // No alpha channel: the widget paints opaquely.
    QImage image(size, QImage::Format_RGB32);
    const auto p = points(t);
    Rgb c[9];
    for (int i = 0; i < 9; ++i)
        c[i] = {float(colours[i].redF()), float(colours[i].greenF()), float(colours[i].blueF())};

    const int w = size.width(), h = size.height();
    // Each column starts Newton from the previous column's answer; each row's first column
    // restarts from (x, y), the answer for an undisturbed mesh.
    double u = 0.5, v = 0.5;
    for (int row = 0; row < h; ++row) {
        // A single row or column samples the middle, avoiding a division by zero.
        const double y = h == 1 ? 0.5 : double(row) / (h - 1);
        // Black at 0.1 at the top to 0.2 at the bottom, laid over the mesh.
        const float keep = float(1.0 - (0.1 + 0.1 * y));
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < w; ++col) {
            const double x = w == 1 ? 0.5 : double(col) / (w - 1);
            if (col == 0) {
                u = x;
                v = y;
            }
            // Find the mesh coordinates (u, v) that land on (x, y): a few
            // Newton steps from the neighbour's answer converge at once.
            for (int step = 0; step < 4; ++step) {
                double bu[3], du[3], bv[3], dv[3];
                basis(u, bu, du);
                basis(v, bv, dv);
                // Accumulates the mesh position at (u, v) and its four partial derivatives, the
                // Jacobian.
                double px = 0, py = 0, xu = 0, xv = 0, yu = 0, yv = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        const QPointF& q = p[j * 3 + i];
                        px += bu[i] * bv[j] * q.x();
                        py += bu[i] * bv[j] * q.y();
                        xu += du[i] * bv[j] * q.x();
                        xv += bu[i] * dv[j] * q.x();
                        yu += du[i] * bv[j] * q.y();
                        yv += bu[i] * dv[j] * q.y();
                    }
                const double ex = x - px, ey = y - py;
                // The update solves the 2×2 Jacobian system by Cramer's rule. A near-singular
                // Jacobian stops the iteration and keeps the current (u, v).
                const double det = xu * yv - xv * yu;
                if (std::abs(det) < 1e-9) break;
                u = std::clamp(u + (ex * yv - ey * xv) / det, 0.0, 1.0);
                v = std::clamp(v + (ey * xu - ex * yu) / det, 0.0, 1.0);
                // Stops once the point lies within 1e-5 of its target (the square root of 1e-10).
                if (ex * ex + ey * ey < 1e-10) break;
            }
            // Colours blend over each of the four patches with eased weights,
            // so the field is smooth across the patch seams.
            const int pi = u < 0.5 ? 0 : 1, pj = v < 0.5 ? 0 : 1;
            const double a = smoothstep(std::clamp(u * 2 - pi, 0.0, 1.0));
            const double b = smoothstep(std::clamp(v * 2 - pj, 0.0, 1.0));
            const Rgb& c00 = c[pj * 3 + pi];
            const Rgb& c10 = c[pj * 3 + pi + 1];
            const Rgb& c01 = c[(pj + 1) * 3 + pi];
            const Rgb& c11 = c[(pj + 1) * 3 + pi + 1];
            const float w00 = float((1 - a) * (1 - b)), w10 = float(a * (1 - b));
            const float w01 = float((1 - a) * b), w11 = float(a * b);
            const float r = (c00.r * w00 + c10.r * w10 + c01.r * w01 + c11.r * w11) * keep;
            const float g = (c00.g * w00 + c10.g * w10 + c01.g * w01 + c11.g * w11) * keep;
            const float bl = (c00.b * w00 + c10.b * w10 + c01.b * w01 + c11.b * w11) * keep;
            // The weights sum to 1 and keep is at most 0.9, so each channel stays within 0…255.
            line[col] = qRgb(int(r * 255 + 0.5f), int(g * 255 + 0.5f), int(bl * 255 + 0.5f));
        }
    }
    return image;
}

void AuroraBackground::paintFrame(QPainter& painter, const QRectF& rect, const std::array<QColor, 9>& colours,
                                  double t)
{
    if (rect.isEmpty()) return;
    // One mesh sample every 10 device pixels is plenty for a field this soft;
    // smooth scaling fills in the rest.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // E.g. an 800-pixel-wide rect at ratio 2 takes 160 samples. The clamp keeps between 2 and 256
    // samples per side.
    const int w = std::clamp(int(std::ceil(rect.width() * ratio / 10)), 2, 256);
    const int h = std::clamp(int(std::ceil(rect.height() * ratio / 10)), 2, 256);
    const QImage small = renderMesh(colours, t, QSize(w, h));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, small);
    painter.restore();
}

std::array<QColor, 9> AuroraBackground::colours(double now) const
{
    // The clamp keeps spring overshoot from pushing colours past either theme. At 1, the target
    // mesh is returned unchanged.
    const double k = std::clamp(glide_.value(now), 0.0, 1.0);
    if (k >= 1.0) return theme_.mesh;
    std::array<QColor, 9> out;
    for (int i = 0; i < 9; ++i) {
        const QColor& a = from_[i];
        const QColor& b = theme_.mesh[i];
        // Each channel is blended linearly in RGB.
        out[i] = QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * k),
                                  float(a.greenF() + (b.greenF() - a.greenF()) * k),
                                  float(a.blueF() + (b.blueF() - a.blueF()) * k));
    }
    return out;
}

void AuroraBackground::setTheme(const Theme& theme)
{
    // An equal theme leaves a running glide alone.
    if (theme == theme_) return;
    const double now = clock_();
    from_ = colours(now);  // a glide cut short starts from what is on screen
    theme_ = theme;
    // The glide restarts from 0 toward 1 at the current time.
    glide_.set(0);
    glide_.animate(1, themeSpring, now);
    updateTimer();
    update();
}

void AuroraBackground::setReduceMotion(bool on)
{
    if (reduceMotion_ == on) return;
    reduceMotion_ = on;
    // `frameTime_` is refreshed only when not paused, so the mesh resumes at the present time
    // rather than jumping through the time it missed.
    if (!isPaused()) frameTime_ = clock_();
    updateTimer();
    update();
}

bool AuroraBackground::systemReducesMotion()
{
    return Motion::systemReducesMotion();
}

bool AuroraBackground::isPaused() const
{
    return !Motion::allowed(*this, reduceMotion_);
}

bool AuroraBackground::gliding(double now) const
{
    return glide_.isAnimating(now);
}

void AuroraBackground::tick()
{
    const double now = clock_();
    // A paused tick keeps the old mesh time but still repaints for the colour glide; updateTimer()
    // then stops the timer once that glide has ended.
    if (!isPaused()) frameTime_ = now;
    update();
    updateTimer();
}

void AuroraBackground::updateTimer()
{
    // Frames are needed only while the widget is visible and either moving or gliding.
    const bool needed = isVisible() && (!isPaused() || gliding(clock_()));
    if (needed && !timer_.isActive())
        timer_.start();
    else if (!needed && timer_.isActive())
        timer_.stop();
}

void AuroraBackground::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        // Coming back shows the picture of the current time at once.
        if (!isPaused()) frameTime_ = clock_();
        updateTimer();
        update();
    }
    QWidget::changeEvent(event);
}

void AuroraBackground::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!isPaused()) frameTime_ = clock_();
    updateTimer();
}

void AuroraBackground::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden widget needs no frames; showEvent() starts the timer again.
    timer_.stop();
}

void AuroraBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colours follow the clock now, while the mesh shape follows `frameTime_`, which stands
    // still while paused.
    paintFrame(painter, rect(), colours(clock_()), frameTime_);
}

} // namespace brightnook

#include "app/toolkit/effects/Aurora.h"

#include "app/toolkit/effects/Motion.h"
#include "app/toolkit/look/SmallBlends.h"

#include <QDateTime>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brightnook {

namespace {

// Seconds between 1 January 1970 and 1 January 2001, UTC.
constexpr double referenceOffset = 978307200.0;

const Spring themeSpring{1.6, 1.0};

// Quadratic Lagrange basis through the nodes 0, ½ and 1, and its slope:
// the mesh passes exactly through its nine points.
void basis(double s, double out[3], double slope[3]) {
    out[0] = 2 * (s - 0.5) * (s - 1);
    out[1] = -4 * s * (s - 1);
    out[2] = 2 * s * (s - 0.5);
    slope[0] = 4 * s - 3;
    slope[1] = -8 * s + 4;
    slope[2] = 4 * s - 1;
}

double smoothstep(double a) { return a * a * (3 - 2 * a); }

struct Rgb {
    float r, g, b;
};

} // namespace

AuroraBackground::AuroraBackground(QWidget* parent)
    : QWidget(parent), theme_(Theme::violet()), clock_(&AuroraBackground::referenceNow), frames_(*this, driftInterval) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    from_ = theme_.mesh;
    frameTime_ = clock_();
    // Moving unless told otherwise: the root view passes the desktop's wish on.
    frames_.setReduceMotion(false);
    frames_.setOnTick([this] { follow(); });
    frames_.setOnChange([this] { follow(); });
    frames_.setKeepGoing([this] { return gliding(clock_()); });
}

double AuroraBackground::referenceNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceOffset;
}

void AuroraBackground::setClock(std::function<double()> clock) {
    clock_ = clock ? std::move(clock) : std::function<double()>(&AuroraBackground::referenceNow);
    frameTime_ = clock_();
}

std::array<QPointF, 9> AuroraBackground::points(double t) {
    // Computed in double precision, kept as 32-bit floats like the picture's own points.
    auto f = [](double v) { return double(float(v)); };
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

namespace {

// The mesh's field for one frame: the nine points and colours, and the
// inverse of the mesh's map from (u, v) to the view.
class MeshField {
public:
    MeshField(const std::array<QColor, 9>& colours, double t) : p_(AuroraBackground::points(t)) {
        for (int i = 0; i < 9; ++i)
            c_[i] = {float(colours[i].redF()), float(colours[i].greenF()), float(colours[i].blueF())};
    }

    // Finds the mesh coordinates (u, v) that land on (x, y), starting from
    // the guess in `u` and `v`: Newton steps from a neighbour's answer
    // converge at once.
    void solve(double x, double y, double& u, double& v, int steps) const {
        for (int step = 0; step < steps; ++step) {
            double bu[3], du[3], bv[3], dv[3];
            basis(u, bu, du);
            basis(v, bv, dv);
            double px = 0, py = 0, xu = 0, xv = 0, yu = 0, yv = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const QPointF& q = p_[j * 3 + i];
                    px += bu[i] * bv[j] * q.x();
                    py += bu[i] * bv[j] * q.y();
                    xu += du[i] * bv[j] * q.x();
                    xv += bu[i] * dv[j] * q.x();
                    yu += du[i] * bv[j] * q.y();
                    yv += bu[i] * dv[j] * q.y();
                }
            const double ex = x - px, ey = y - py;
            const double det = xu * yv - xv * yu;
            if (std::abs(det) < 1e-9) break;
            u = std::clamp(u + (ex * yv - ey * xv) / det, 0.0, 1.0);
            v = std::clamp(v + (ey * xu - ex * yu) / det, 0.0, 1.0);
            if (ex * ex + ey * ey < 1e-10) break;
        }
    }

    // The colour at mesh coordinates (u, v) at height y of the view: the
    // colours blend over each of the four patches with eased weights, so the
    // field is smooth across the patch seams; black at 0.1 at the top to 0.2
    // at the bottom is laid over it.
    Rgb colour(double u, double v, double y) const {
        const int pi = u < 0.5 ? 0 : 1, pj = v < 0.5 ? 0 : 1;
        const double a = smoothstep(std::clamp(u * 2 - pi, 0.0, 1.0));
        const double b = smoothstep(std::clamp(v * 2 - pj, 0.0, 1.0));
        const Rgb& c00 = c_[pj * 3 + pi];
        const Rgb& c10 = c_[pj * 3 + pi + 1];
        const Rgb& c01 = c_[(pj + 1) * 3 + pi];
        const Rgb& c11 = c_[(pj + 1) * 3 + pi + 1];
        const float w00 = float((1 - a) * (1 - b)), w10 = float(a * (1 - b));
        const float w01 = float((1 - a) * b), w11 = float(a * b);
        const float keep = float(1.0 - (0.1 + 0.1 * y));
        return {(c00.r * w00 + c10.r * w10 + c01.r * w01 + c11.r * w11) * keep,
                (c00.g * w00 + c10.g * w10 + c01.g * w01 + c11.g * w11) * keep,
                (c00.b * w00 + c10.b * w10 + c01.b * w01 + c11.b * w11) * keep};
    }

    // The field sampled on a grid of `size` points, the first and last on
    // the view's edges, row by row.
    std::vector<Rgb> sample(QSize size) const {
        const int w = size.width(), h = size.height();
        std::vector<Rgb> out(std::size_t(w) * std::size_t(h));
        double u = 0.5, v = 0.5;
        for (int row = 0; row < h; ++row) {
            const double y = h == 1 ? 0.5 : double(row) / (h - 1);
            for (int col = 0; col < w; ++col) {
                const double x = w == 1 ? 0.5 : double(col) / (w - 1);
                if (col == 0) {
                    u = x;
                    v = y;
                }
                solve(x, y, u, v, 4);
                out[std::size_t(row) * std::size_t(w) + std::size_t(col)] = colour(u, v, y);
            }
        }
        return out;
    }

private:
    std::array<QPointF, 9> p_;
    Rgb c_[9];
};

// An 8 × 8 ordered dither: each threshold once, spread as evenly as can be.
constexpr std::uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// Where pixel `index` of `pixels` falls between the `samples` grid points:
// the grid point before it and the fraction towards the next, in 256ths.
struct Step {
    int index;
    int fraction;
};

Step stepFor(int index, int pixels, int samples) {
    const double s = (double(index) + 0.5) / pixels * (samples - 1);
    const int i = std::clamp(int(std::floor(s)), 0, samples - 2);
    return {i, std::clamp(int(std::lround((s - i) * 256)), 0, 256)};
}

// Down the rows: between two scaled sample rows each level moves by the
// same step per pixel row, so each row adds the steps to running levels
// (with 16 bits of fraction), adds the dither threshold and packs the three
// channels, eight pixels at a time (in vector lanes, as wide as the machine
// has them).
__attribute__((target_clones("avx2", "default"))) void packRows(const std::vector<std::int32_t>& rows, int w, int h,
                                                                int sh, std::size_t plane, QImage& image) {
    using Lanes = std::int32_t __attribute__((vector_size(32)));
    const double rowStep = double(sh - 1) / h; // sample rows per pixel row
    std::vector<std::int32_t> running(3 * plane), steps(3 * plane);
    Lanes thresholds[8];
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 8; ++k) thresholds[i][k] = (bayer[i][k] * 4 + 2) << 8;
    const Lanes opaque = Lanes{} + std::int32_t(0xff000000u);
    const Lanes red = Lanes{} + 0xff0000, green = Lanes{} + 0xff00;
    std::vector<quint32> tail(plane);
    int interval = -1;
    for (int y = 0; y < h; ++y) {
        const Step s = stepFor(y, h, sh);
        if (s.index != interval) {
            interval = s.index;
            // Where this row starts between the two sample rows, and the
            // step per row, both in 65536ths.
            const std::int64_t start = std::llround(((double(y) + 0.5) / h * (sh - 1) - interval) * 65536.0);
            const std::int64_t perRow = std::llround(rowStep * 65536.0);
            const std::int32_t* top = rows.data() + std::size_t(interval) * 3 * plane;
            const std::int32_t* bottom = top + 3 * plane;
            for (std::size_t i = 0; i < 3 * plane; ++i) {
                const std::int64_t difference = bottom[i] - top[i];
                running[i] = std::int32_t(std::int64_t(top[i]) * 256 + ((difference * start) >> 8));
                steps[i] = std::int32_t((difference * perRow) >> 8);
            }
        } else {
            for (std::size_t i = 0; i < 3 * plane; i += 8) {
                Lanes level, step;
                std::memcpy(&level, running.data() + i, sizeof level);
                std::memcpy(&step, steps.data() + i, sizeof step);
                level += step;
                std::memcpy(running.data() + i, &level, sizeof level);
            }
        }
        const bool whole = std::size_t(w) == plane;
        auto* out = whole ? reinterpret_cast<quint32*>(image.scanLine(y)) : tail.data();
        const Lanes d = thresholds[y & 7];
        for (std::size_t x = 0; x < plane; x += 8) {
            Lanes r, g, b;
            std::memcpy(&r, running.data() + x, sizeof r);
            std::memcpy(&g, running.data() + plane + x, sizeof g);
            std::memcpy(&b, running.data() + 2 * plane + x, sizeof b);
            const Lanes pixel = opaque | ((r + d) & red) | (((g + d) >> 8) & green) | ((b + d) >> 16);
            std::memcpy(out + x, &pixel, sizeof pixel);
        }
        if (!whole) std::memcpy(image.scanLine(y), tail.data(), std::size_t(w) * sizeof(quint32));
    }
}

} // namespace

std::array<float, 3> AuroraBackground::colourAt(const std::array<QColor, 9>& colours, double t, QPointF at) {
    const MeshField field(colours, t);
    const double x = std::clamp(at.x(), 0.0, 1.0), y = std::clamp(at.y(), 0.0, 1.0);
    double u = x, v = y;
    field.solve(x, y, u, v, 40);
    const Rgb c = field.colour(u, v, y);
    return {c.r, c.g, c.b};
}

QImage AuroraBackground::renderMesh(const std::array<QColor, 9>& colours, double t, QSize size) {
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_RGB32);
    const std::vector<Rgb> samples = MeshField(colours, t).sample(size);
    for (int row = 0; row < size.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < size.width(); ++col) {
            const Rgb& c = samples[std::size_t(row) * std::size_t(size.width()) + std::size_t(col)];
            line[col] = qRgb(int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f));
        }
    }
    return image;
}

QSize AuroraBackground::sampleGrid(QSize size) {
    const int spacing = std::clamp(int(std::lround(std::max(size.width(), size.height()) / 58.0)), 1, 20);
    return {std::max(2, (size.width() + spacing - 1) / spacing + 1),
            std::max(2, (size.height() + spacing - 1) / spacing + 1)};
}

QImage AuroraBackground::renderFrame(const std::array<QColor, 9>& colours, double t, QSize size) {
    QImage image;
    renderFrame(colours, t, size, image);
    return image;
}

void AuroraBackground::renderFrame(const std::array<QColor, 9>& colours, double t, QSize size, QImage& image) {
    if (size.isEmpty() || size.width() > 16384 || size.height() > 16384) {
        image = QImage();
        return;
    }
    if (image.size() != size || image.format() != QImage::Format_RGB32) image = QImage(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    const QSize grid = sampleGrid(size);
    const int sw = grid.width(), sh = grid.height();
    const std::vector<Rgb> samples = MeshField(colours, t).sample(QSize(sw, sh));

    // Levels carry 8 bits of fraction (255 · 256 is white) through both
    // passes; the dither turns the fraction into a pattern of whole levels.
    std::vector<Step> across(std::size_t(w), Step{});
    for (int x = 0; x < w; ++x) across[std::size_t(x)] = stepFor(x, w, sw);
    auto fixed = [](float value) { return std::int32_t(std::clamp(value, 0.0f, 1.0f) * (255.0f * 256.0f) + 0.5f); };
    std::vector<std::int32_t> levels(samples.size() * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        levels[i * 3] = fixed(samples[i].r);
        levels[i * 3 + 1] = fixed(samples[i].g);
        levels[i * 3 + 2] = fixed(samples[i].b);
    }
    // Each sample row scaled across to the full width, one plane per
    // channel, each plane padded to whole groups of eight pixels.
    const int groups = (w + 7) / 8;
    const std::size_t plane = std::size_t(groups) * 8;
    std::vector<std::int32_t> rows(std::size_t(sh) * 3 * plane);
    for (int j = 0; j < sh; ++j) {
        std::int32_t* r = rows.data() + std::size_t(j) * 3 * plane;
        std::int32_t* g = r + plane;
        std::int32_t* b = g + plane;
        const std::int32_t* line = levels.data() + std::size_t(j) * 3 * std::size_t(sw);
        for (int x = 0; x < w; ++x) {
            const Step s = across[std::size_t(x)];
            const std::int32_t* p = line + 3 * s.index;
            r[x] = p[0] + (((p[3] - p[0]) * s.fraction) >> 8);
            g[x] = p[1] + (((p[4] - p[1]) * s.fraction) >> 8);
            b[x] = p[2] + (((p[5] - p[2]) * s.fraction) >> 8);
        }
    }

    packRows(rows, w, h, sh, plane, image);
}

void AuroraBackground::paintFrame(QPainter& painter, const QRectF& rect, const std::array<QColor, 9>& colours,
                                  double t) {
    if (rect.isEmpty()) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage frame =
        renderFrame(colours, t, QSize(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio))));
    if (frame.isNull()) return;
    frame.setDevicePixelRatio(ratio);
    painter.drawImage(rect.topLeft(), frame);
}

std::array<QColor, 9> AuroraBackground::colours(double now) const {
    const double k = std::clamp(glide_.value(now), 0.0, 1.0);
    if (k >= 1.0) return theme_.mesh;
    std::array<QColor, 9> out;
    for (int i = 0; i < 9; ++i) {
        const QColor& a = from_[i];
        const QColor& b = theme_.mesh[i];
        out[i] = QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * k),
                                  float(a.greenF() + (b.greenF() - a.greenF()) * k),
                                  float(a.blueF() + (b.blueF() - a.blueF()) * k));
    }
    return out;
}

void AuroraBackground::setTheme(const Theme& theme) {
    if (theme == theme_) return;
    const double now = clock_();
    from_ = colours(now); // a glide cut short starts from what is on screen
    theme_ = theme;
    glide_.set(0);
    glide_.animate(1, themeSpring, now);
    frames_.setInterval(glideInterval);
    frames_.refresh();
}

void AuroraBackground::setReduceMotion(bool on) {
    // The frames follow, and the picture jumps to the current time when it may move.
    frames_.setReduceMotion(on);
}

bool AuroraBackground::systemReducesMotion() { return Motion::systemReducesMotion(); }

bool AuroraBackground::isPaused() const { return !frames_.allowed(); }

bool AuroraBackground::gliding(double now) const { return glide_.isAnimating(now); }

void AuroraBackground::follow() {
    const double now = clock_();
    if (!isPaused()) frameTime_ = now;
    frames_.setInterval(gliding(now) ? glideInterval : driftInterval);
}

bool AuroraBackground::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Every widget of a window hears of its activation through these two
    // events; only the window itself gets ActivationChange.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) followActivation();
    return handled;
}

void AuroraBackground::followActivation() {
    // Coming back shows the picture of the current time at once.
    follow();
    frames_.refresh();
}

void AuroraBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
    frames_.refresh();
}

void AuroraBackground::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.refresh(); // hidden, it stops
}

void AuroraBackground::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    const std::array<QColor, 9> shown = colours(clock_());
    if (frame_.size() != pixels || frameShows_ != frameTime_ || coloursShown_ != shown) {
        renderFrame(shown, frameTime_, pixels, frame_);
        frame_.setDevicePixelRatio(ratio);
        frameShows_ = frameTime_;
        coloursShown_ = shown;
    }
    // Only the exposed part is copied: the painter is clipped to it.
    QPainter painter(this);
    SmallBlends::drawImage(painter, rect(), frame_);
}

} // namespace brightnook

// What covers the window's row while a tool cleans or shows its result:
// blur and dimming as one graphics effect (a widget takes only one).
//
// The aurora beneath the row repaints many times a second, and the row has
// to be laid over it every time. So the row is blurred once and the picture
// kept: a covered frame only lays the kept picture down, dimmed. Covering and
// uncovering cross-fade between the sharp row and the blurred picture over
// the spring. The picture is made again when the row's size or place
// changes, and when a look at the row finds it drawn differently, for the
// disk card and the screens can change while covered. A look comes a few
// times a second while covered, and only once something in the row asked to
// be repainted. Aurora frames never blur anything; uncovered, they lay the
// row's kept picture down (LayerCache) instead of painting its widgets anew.
#pragma once

#include "app/toolkit/effects/LayerCache.h"
#include "app/toolkit/look/Animation.h"

#include <QGraphicsEffect>
#include <QImage>
#include <QPixmap>
#include <QTimer>

namespace brightnook {

// Covering glides with a spring (response 0.5 s, no overshoot).
class CoverEffect final : public LayerCache {
    Q_OBJECT

public:
    static constexpr double fullBlur = 16;
    static constexpr double fullOpacity = 0.35;
    // Milliseconds between two looks at a covered row.
    static constexpr int lookInterval = 250;

    // Set it on the row with QWidget::setGraphicsEffect; `parent` is usually the row.
    explicit CoverEffect(QObject* parent = nullptr);

    void setCovered(bool covered);
    bool isCovered() const { return covered_; }
    // What is drawn right now: 0 blur and opacity 1 uncovered, 16 and 0.35
    // covered. Mid-glide the blurred picture's share of the cross-fade,
    // times 16, stands for the blur.
    double blurRadius() const;
    double opacity() const;
    // The values once the glide has settled.
    double targetBlurRadius() const { return covered_ ? fullBlur : 0; }
    double targetOpacity() const { return covered_ ? fullOpacity : 1; }

    // Draws the row afresh and compares it with the kept picture: when it
    // differs, blurs it again. Answers whether it re-blurred. While covered
    // a look also runs by itself every `lookInterval` ms, with the next
    // frame that draws the row.
    bool lookAtRow();
    // Drops the kept picture: the next frame blurs the row again.
    void invalidate();
    // How many times the row has been blurred so far.
    int blurCount() const { return blurCount_; }
    // How many times the covered row was drawn afresh (to blur it, to look
    // at it, or while the glide runs), and how many times the timer came
    // to look.
    int rowDrawings() const { return rowDrawings_; }
    int lookChecks() const { return lookChecks_; }

protected:
    void draw(QPainter* painter) override;
    QRectF boundingRectFor(const QRectF& rect) const override { return rect; }

private:
    double amount() const;
    void blur(const QImage& sharp);
    void look(const QImage& sharp);

    bool covered_ = false;
    AnimatedValue amount_{0};
    FrameTimer frames_;
    QTimer looks_;

    QImage sharp_;   // the row as last blurred, at device pixels
    QImage blurred_; // the kept picture, the size of `sharp_`
    QRect place_;    // where both lie, in device coordinates
    QPixmap taken_;  // the row as last drawn, shared with Qt's cache until the row changes
    bool lookDue_ = false;
    int blurCount_ = 0;
    int rowDrawings_ = 0;
    int lookChecks_ = 0;
};

} // namespace brightnook

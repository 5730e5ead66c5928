// A check mark in a ring that draws itself when it first appears: the ring
// closes in 0.5 s, the tick follows, and the whole pops in with a little
// overshoot.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

namespace brightnook {

class DrawnCheck final : public QWidget {
    Q_OBJECT

public:
    // How much of the ring and of the tick is drawn, and the scale.
    struct State {
        double circle;
        double tick;
        double pop;
    };
    // The state `elapsed` seconds after the check appeared (0 before).
    static State state(double elapsed);
    // The tick inside `rect`: down to the lower left, up to the top right.
    static QPainterPath checkPath(const QRectF& rect);

    static constexpr int side = 104;
    static constexpr int shadowMargin = 40; // room for the shadow and the pop's overshoot

    explicit DrawnCheck(QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }
    // Draws itself again from the start.
    void restart();
    State currentState() const;
    bool isAnimating() const { return frames_.isActive(); }

    // Seconds on the animation clock; tests pass a virtual one.
    void setClock(std::function<double()> clock);

    // The check in `state`, its 104 × 104 box centred on `centre`.
    void paintCheck(QPainter& painter, QPointF centre, State state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool isSettled() const;
    void renderShadows(qreal ratio);

    Theme theme_;
    std::function<double()> clock_;
    double started_ = -1; // when it first appeared; −1 before
    FrameTimer frames_;
    qreal cachedRatio_ = 0;
    QImage discShadow_;     // of the tinted disc
    QImage ringShadow_;     // of the whole ring, cut to what is drawn
    QImage tickShadow_;     // of the whole tick, cut to what is drawn
    QImage settledPicture_; // the check once it stands still
};

} // namespace brightnook

// The large round button in the orb's centre that starts a tool's scan. It
// breathes slowly by itself and grows under the pointer; only the circle
// takes clicks.
#pragma once

#include "app/toolkit/effects/Motion.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QAbstractButton>
#include <QImage>

#include <functional>

namespace brightnook {

class OrbButton final : public QAbstractButton {
    Q_OBJECT

public:
    // `title` is shown as it is (pass it translated). A press emits clicked().
    explicit OrbButton(const QString& title = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return text(); }
    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }

    // Stops the breathing (it also rests while the window is inactive); the
    // hover reaction stays.
    void setReduceMotion(bool on);

    // The circle's diameter, and the room around it for the shadow.
    static constexpr int side = 176;
    static constexpr int shadowMargin = 56;

    bool isHovered() const { return hovered_; }

    // The scale of the breathing alone, `elapsed` seconds after it began:
    // 0.985 → 1.015 → 0.985 … in eased 2.4 s strokes.
    static double breathingScale(double elapsed);
    // The scale on screen at `now` (animation clock).
    double scale(double now) const;
    // How far the hover look has come at `now`: 0 away, 1 hovered.
    double hoverAmount(double now) const;

    // Seconds on the animation clock; tests pass a virtual one.
    void setClock(std::function<double()> clock);

    // How many times the button's picture was composed (a frame that shows
    // the same look lays the last one down).
    int compositions() const { return compositions_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // What the kept picture shows: the scale in 512ths, the hover in 255ths,
    // pressed, and the focus ring.
    struct Look {
        int scale = 0;
        int hover = 0;
        bool down = false;
        bool ring = false;
        bool operator==(const Look&) const = default;
    };
    void compose(const Look& look, qreal ratio);
    void setHovered(bool hovered);
    bool frame();
    void updateTimer();
    void renderCaches(qreal ratio);

    Theme theme_;
    bool hovered_ = false;
    bool breathing_ = false;
    bool keyboardFocus_ = false; // focus came by Tab: show the ring
    double breathStart_ = 0;
    double breathFrozen_ = 0; // breathing time shown while it rests
    AnimatedValue hover_{0};
    std::function<double()> clock_;
    Motion::Gate gate_;
    FrameTimer frames_;

    qreal cachedRatio_ = 0;
    QImage face_;        // circles and title at scale 1.05, drawn scaled
    QImage calmShadow_;  // accent 0.5, radius 22
    QImage hoverShadow_; // accent 0.85, radius 34
    QImage composed_;    // the whole button as last drawn, at device pixels
    Look composedLook_;
    int compositions_ = 0;
};

} // namespace brightnook

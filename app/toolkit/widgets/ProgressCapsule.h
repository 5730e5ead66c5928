// The thin capsule progress bar in a palette's colours: the cleaning
// overlay's progress and the disk card's used-space bar.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QWidget>

namespace brightnook {

class ProgressCapsule final : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 6;
    // Room above and below the bar for its glow; the widget is this much taller.
    static constexpr int glowMargin = 4;
    // A value of 0 still shows a stub this wide.
    static constexpr double minimumFill = 8;

    explicit ProgressCapsule(QWidget* parent = nullptr);

    // Changes glide with a spring (response 0.4 s, no overshoot).
    void setValue(double value);
    double value() const { return value_; }
    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }

    // The fill's width for a track `available` wide: the larger of
    // available × value and the minimum stub, never wider than the track.
    static double fillWidth(double available, double value);
    // The fill's width on screen right now (mid-glide it is in between).
    double currentFillWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    Theme theme_;
    AnimatedValue shown_{0};
    FrameTimer frames_;
};

} // namespace brightnook

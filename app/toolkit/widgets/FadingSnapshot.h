// The picture of a view that is going, laid over what stays and fading out
// with a spring; it removes itself when the fade is done. The screen being
// left, an overlay or a card taken down, a list whose content was replaced:
// the live view beneath already shows what comes next.
#pragma once

#include "app/toolkit/look/Animation.h"

#include <QPixmap>
#include <QWidget>

namespace brightnook {

class FadingSnapshot final : public QWidget {
public:
    // Covers `over` (from its top left, the picture's size) and starts fading
    // at once. Clicks pass through to what lies beneath.
    FadingSnapshot(QWidget* over, QPixmap picture, Spring spring = Spring{0.35, 1.0}, QPoint at = {});

    // Shrinks about its centre as it fades, down to `scale` (0.98: a view
    // that steps back as it goes); 1, the default, keeps its size.
    void setShrinkTo(double scale) { shrinkTo_ = scale; }

    bool isFading() const { return amount_.isAnimating(animationNow()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
    double shrinkTo_ = 1;
    AnimatedValue amount_{1};
    FrameTimer frames_;
};

} // namespace brightnook

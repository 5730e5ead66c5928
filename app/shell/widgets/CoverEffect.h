// What covers the window's row while a tool cleans or shows its result:
// blur and dimming as one graphics effect (a widget takes only one).
#pragma once

#include "app/shell/effects/LayerCache.h"
#include "app/shell/look/Animation.h"

namespace brightnook {

// Covering glides with a spring (response 0.5 s, no overshoot).
class CoverEffect final : public LayerCache {
    Q_OBJECT

public:
    static constexpr double fullBlur = 16;
    static constexpr double fullOpacity = 0.35;

    explicit CoverEffect(QObject* parent = nullptr);

    void setCovered(bool covered);
    bool isCovered() const { return covered_; }
    // What is drawn right now: 0 blur and opacity 1 uncovered, 16 and 0.35 covered.
    double blurRadius() const;
    double opacity() const;
    // The values once the glide has settled.
    double targetBlurRadius() const { return covered_ ? fullBlur : 0; }
    double targetOpacity() const { return covered_ ? fullOpacity : 1; }

protected:
    void draw(QPainter* painter) override;
    QRectF boundingRectFor(const QRectF& rect) const override { return rect; }

private:
    bool covered_ = false;
    AnimatedValue amount_{0};
    FrameTimer frames_;
};

} // namespace brightnook

// The two capsule button looks every screen shares, and the button widget
// that wears them.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QMargins>

#include <variant>

class QLayout;
class QPainter;

namespace brightnook {

// The state a look is drawn in; hover and press run from 0 to 1 while they animate.
struct ButtonState {
    bool enabled = true;
    double hover = 0;
    double press = 0;
};

// The prominent capsule: its label on a gradient of the palette's colours.
struct PrimaryButtonStyle {
    Theme theme;

    static constexpr qreal height = 40;
    static constexpr qreal padding = 22;
    static QFont font();
    // Room around the capsule for its shadow and its hover growth.
    static QMargins margins() { return {14, 10, 14, 18}; }

    QSizeF capsuleSize(const QString& label) const;
    double scale(const ButtonState& state) const;
    void paint(QPainter& painter, const QRectF& capsule, const QString& label, const ButtonState& state) const;
};

// The translucent capsule.
struct SecondaryButtonStyle {
    static constexpr qreal height = 36;
    static constexpr qreal padding = 18;
    static QFont font();
    static QMargins margins() { return {2, 2, 2, 2}; }

    QSizeF capsuleSize(const QString& label) const;
    double scale(const ButtonState& state) const;
    void paint(QPainter& painter, const QRectF& capsule, const QString& label, const ButtonState& state) const;
};

// A push button drawn in one of the two looks. Its widget rectangle holds
// the capsule plus the look's margins.
class CapsuleButton final : public QAbstractButton {
    Q_OBJECT

public:
    using Look = std::variant<PrimaryButtonStyle, SecondaryButtonStyle>;

    CapsuleButton(const QString& text, Look look, QWidget* parent = nullptr);

    void setLook(Look look);

    bool isHovered() const { return hovered_; }
    // The state drawn right now (hover and press mid-spring).
    ButtonState currentState() const;
    // The capsule's rectangle inside the widget, before scaling.
    QRectF capsuleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void setHovered(bool hovered);
    void setPressed(bool pressed);
    void animate();
    QMargins margins() const;

    Look look_;
    bool hovered_ = false;
    AnimatedValue hover_{0};
    AnimatedValue press_{0};
    FrameTimer frames_;

    // The button as last drawn, and what it showed.
    QImage picture_;
    ButtonState pictureState_;
    bool pictureRing_ = false;
    QString pictureText_;
};

// A secondary capsule to place beside a primary one: the primary keeps room
// for its shadow mostly below it, so the secondary gets the same room and the
// capsules' centres line up. The caller adds the returned layout.
QLayout* besidePrimary(CapsuleButton* secondary);

} // namespace brightnook

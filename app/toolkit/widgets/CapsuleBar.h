// The floating bar a tool lays over the bottom of its results while anything
// is checked: a picture of what is checked (if the tool gives one), a title
// over a line of figures, and the primary button, on a glass capsule that
// casts a shadow. It is as wide as its content. A tool derives its bar from
// it and adds what is its own: the picture, the texts and what the button
// does. PictureFan is the picture both kinds of checked things use.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QPainterPath>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPainter;

namespace brightnook {

class CapsuleButton;

class CapsuleBar : public QWidget {
    Q_OBJECT

public:
    // Room around the capsule for its shadow (radius 18, 8 down).
    static constexpr int shadowSide = 18;
    static constexpr int shadowAbove = 10;
    static constexpr int shadowBelow = 26;
    // How far the capsule floats above the bottom edge of its parent.
    static constexpr int lift = 26;

    // A title over a line of figures (white at 70 %, fixed-width digits),
    // then the primary button that says `action`. `leading` is the capsule's
    // padding before its first item.
    CapsuleBar(const QString& action, const Theme& theme, int leading, QWidget* parent = nullptr);

    QLabel& titleLabel() const { return *title_; }
    QLabel& figuresLabel() const { return *figures_; }
    CapsuleButton& button() const { return *button_; }

    // Centres the bar over the bottom of its parent, its capsule `lift` above
    // the edge when `presence` is 1; below that it lies lower, so coming in
    // it rises from under the edge.
    void place(double presence);

protected:
    // Puts `picture` before the two lines.
    void setPicture(QWidget* picture);
    // Shows the two lines and takes the size they need.
    void setTexts(const QString& title, const QString& figures);

    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* layout_;
    QLabel* title_;
    QLabel* figures_;
    CapsuleButton* button_;
};

// Up to four pictures, each 34 square and 18 to the right of the one before,
// the first on top and each later one peeking out from under it, each with a
// small shadow of its outline. A tool says what the pictures are and draws them.
class PictureFan : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 34;
    static constexpr int step = 18;
    static constexpr int limit = 4;

    explicit PictureFan(QWidget* parent = nullptr);

    // Its width for `count` pictures: (k − 1) × 18 + 34 with k = min(count, 4), at least 34.
    static int widthFor(int count);
    int count() const { return count_; }

protected:
    // Shows `count` pictures (up to four) and takes their width.
    void setCount(int count);
    // The shape a picture's shadow follows, inside `rect` (its place less 3
    // on every side).
    virtual QPainterPath outline(const QRectF& rect) const = 0;
    virtual void paintPicture(QPainter& painter, int index, const QRectF& place) = 0;

    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
};

} // namespace brightnook

// Small shared controls: the search capsule, round header button and filter
// chip of the tool headers, the capsule tag, the check circle, and the glint star that
// the effects draw.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Theme.h"

#include <QAbstractButton>
#include <QPainterPath>
#include <QWidget>

class QLineEdit;
class QListView;
class QPainter;

namespace brightnook {

// Whether a widget should draw its focus ring: it has the focus and the
// user moved it there with the keyboard.
bool showsFocusRing(const QWidget& widget);

// A list whose delegate paints every line on the panel beneath it: no frame,
// no background, no selection or editing, pixel scrolling up and down only,
// hover tracked and the keyboard taken.
void dressPaintedList(QListView& list);

class ClearSearchButton;

// A capsule search field: magnifying glass, the text field, and a clear
// button that shows from the first character.
class SearchCapsule final : public QWidget {
    Q_OBJECT

public:
    explicit SearchCapsule(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    QLineEdit* field() const { return field_; }
    QAbstractButton* clearButton() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // Every edit, and every change through setText or the clear button.
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
    ClearSearchButton* clear_;
};

// A round 30 × 30 icon button on glass; its label is the tooltip and what
// accessibility clients read.
class HeaderButton final : public QAbstractButton {
    Q_OBJECT

public:
    HeaderButton(const QString& symbol, const QString& label, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);

    // How strongly the button is drawn while disabled (0.45 unless a screen
    // asks for another).
    void setDisabledOpacity(double opacity);

    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString symbol_;
    double disabledOpacity_ = 0.45;
};

// A small capsule label in one colour.
class Tag final : public QWidget {
    Q_OBJECT

public:
    Tag(const QString& text, const QColor& colour, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const QColor& colour() const { return colour_; }
    void setText(const QString& text);
    void setColour(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

// A round check of `size` pixels that only draws: a faint ring while off, a
// gradient disc with a check mark while on. The button around it takes the
// click, so it lets mouse events through.
class CheckCircle final : public QWidget {
    Q_OBJECT

public:
    CheckCircle(bool isOn, const Theme& theme, qreal size, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    // Animates with a spring (response 0.25 s, damping fraction 0.6).
    void setOn(bool on);
    void setTheme(const Theme& theme);
    qreal diameter() const { return size_; }

    // How far "on" is drawn right now, 0 to 1 (the spring may overshoot a little).
    double onAmount() const;
    // The ring's opacity and the check mark's scale for an on amount.
    static double ringOpacity(double onAmount);
    static double checkScale(double onAmount);
    // Paints a check in `box` at an on amount, for views that draw checks of their own.
    static void paint(QPainter& painter, const QRectF& box, double onAmount, const Theme& theme);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isOn_;
    Theme theme_;
    qreal size_;
    AnimatedValue amount_;
    FrameTimer frames_;
};

// A filter chip of a tool's header: its title and count on a capsule,
// brighter when its filter is in force.
class CountChip : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int height = 26;
    static constexpr int padding = 11;

    explicit CountChip(const QString& title, QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int count_ = 0;
    bool current_ = false;
};

} // namespace brightnook

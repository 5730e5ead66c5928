// The freed byte figure that counts up to its final value in the final
// unit, right-aligned in the room of the final figure so its width never
// changes while it counts. Digits sit in cells of equal width.
#pragma once

#include "app/toolkit/look/Animation.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace brightnook {

class CountingBytes final : public QWidget {
    Q_OBJECT

public:
    explicit CountingBytes(QWidget* parent = nullptr);

    // The byte count the figure ends at; it chooses the unit and decimals.
    void setTotal(std::int64_t total);
    std::int64_t total() const { return total_; }
    // The figure shown now, in bytes.
    void setValue(double value);
    double value() const { return value_; }
    // Counts from the current value to `target` over `duration` seconds.
    void countTo(double target, double duration, Ease curve = Ease::easeOut);
    bool isCounting() const { return frames_.isActive(); }

    // The number text for `value` in the unit of `total` ("1.3" of "2.4 GB"):
    // the final number exactly once `value` reaches `total`.
    static QString numberText(double value, std::int64_t total, const QLocale& locale = QLocale());
    QString numberText() const;
    // One space and the unit (" GB").
    QString unitText() const;

    // The fill of the text (a colour or a gradient over the widget's box),
    // and an optional glow behind it (blurred once per character).
    void setFill(const QBrush& fill);
    void setGlow(const QColor& colour, qreal radius);

    // Seconds on the animation clock; tests pass a virtual one.
    void setClock(std::function<double()> clock);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Between the number and the unit.
    static constexpr int spacing = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int glowMargin() const;
    const QImage& glyphGlow(const QString& glyph, qreal ratio);

    std::int64_t total_ = 0;
    double value_ = 0;
    AnimatedValue counter_{0};
    std::function<double()> clock_;
    FrameTimer frames_;
    QBrush fill_{Qt::white};
    QColor glowColour_;
    qreal glowRadius_ = 0;
    QHash<QString, QImage> glyphGlows_; // blurred once per character
    qreal glowRatio_ = 0;
};

} // namespace brightnook

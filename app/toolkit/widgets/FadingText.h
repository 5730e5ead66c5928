// One centred line of text that cross-fades from the old text to the new
// whenever it changes: the cleaning overlay's status line, the celebration's
// caption.
#pragma once

#include "app/toolkit/look/Animation.h"

#include <QColor>
#include <QWidget>

namespace brightnook {

class FadingText final : public QWidget {
    Q_OBJECT

public:
    static constexpr double fadeDuration = 0.3; // seconds, eased in and out

    explicit FadingText(QWidget* parent = nullptr);

    // Empty text keeps the line's height.
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setColour(const QColor& colour);
    // Lines wider than `maxWidth` are cut in the middle with an ellipsis.
    void setMaximumTextWidth(int maxWidth);
    // The text as drawn (cut to the width it has).
    QString shownText() const;
    bool isFading() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString elided(const QString& text) const;

    QString text_;
    QString previous_;
    QColor colour_{Qt::white};
    int maxWidth_ = QWIDGETSIZE_MAX;
    AnimatedValue fade_{1}; // 0 → 1 from `previous_` to `text_`
    FrameTimer frames_;
};

} // namespace brightnook

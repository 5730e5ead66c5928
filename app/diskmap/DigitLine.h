// One centred line of text whose digits keep equal widths (DigitCells), so
// a count that runs up while a walk goes on does not jitter sideways. When
// the text changes, each character that differs rolls: the old one rises
// and fades out while the new one rises into its place from below.
#pragma once

#include "app/toolkit/look/Animation.h"

#include <QColor>
#include <QFont>
#include <QWidget>

namespace brightnook {

class DigitLine final : public QWidget {
    Q_OBJECT

public:
    static constexpr double rollSeconds = 0.25;

    DigitLine(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // Whether a change is still rolling in.
    bool isRolling() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    QColor colour_;
    QString text_;
    QString leaving_;
    AnimatedValue roll_{1};
    FrameTimer frames_;
};

} // namespace brightnook

// One centred line of text whose digits keep equal widths (DigitCells), so
// a count that runs up while a walk goes on does not jitter sideways.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace brightnook {

class DigitLine final : public QWidget {
    Q_OBJECT

public:
    DigitLine(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    QColor colour_;
    QString text_;
};

} // namespace brightnook

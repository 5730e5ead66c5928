// What the screens share in drawing their texts: white at an opacity, the
// colour a label draws in, a plain-text label in a font and colour, and
// labels that elide, wrap names or keep their digits in cells of equal width,
// so figures that change keep their columns. A label's colour is always its
// palette's, never a style sheet's.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace brightnook {

namespace TextLook {

QColor white(double opacity);

// Sets the colour `label` draws its text in.
void setColour(QWidget& label, const QColor& colour);

// A label showing plain text (names and paths are shown verbatim, never as
// markup) in `font` and `colour`.
QLabel* label(const QFont& font, const QColor& colour, QWidget* parent);
// The same, its text centred: titles and captions over a backdrop.
QLabel* centredLabel(const QFont& font, const QColor& colour, QWidget* parent);

} // namespace TextLook

// A one-line label whose digits are drawn in cells as wide as the font's
// widest digit (the fixed-width figures that byte counts use). Its text,
// font, colour and alignment are set as on any label.
class FigureLabel final : public QLabel {
    Q_OBJECT

public:
    FigureLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-line label that shows as much of its plain text as fits and ends
// it with an ellipsis; it asks for its text's width but takes less.
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    ElidedLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    // What the label shows at its present width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString oneLine() const;
};

// A name shown verbatim on at most `lines` lines: a line break or another
// control character in it shows as a space, a long word breaks anywhere, and
// what does not fit ends in an ellipsis (at the end, or in the middle with
// `Qt::ElideMiddle`, so a path's start and end both show). It asks for its
// whole width but makes do with any.
class NameLabel : public QLabel {
    Q_OBJECT

public:
    NameLabel(const QFont& font, const QColor& colour, int lines, QWidget* parent = nullptr,
              Qt::TextElideMode elide = Qt::ElideRight);

    void setName(const QString& name);
    // The name on one line: control characters become spaces.
    static QString oneLine(const QString& name);
    // The lines drawn at `width`.
    QStringList shownLines(int width) const;
    // How many lines a label of `lines` lines in `font` takes for `name` at
    // `width`, without a label.
    static int lineCount(const QString& name, const QFont& font, int width, int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return lines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lines_;
    Qt::TextElideMode elide_;
};

// Running text on as many lines as it takes, wrapped at its spaces: a path
// in it (written by Format::unbroken) goes to the next line whole, and only
// a path wider than a line breaks, after its slashes (a folder name wider
// than a line after its hyphens); a word wider than a line breaks
// anywhere, so nothing is cut at the label's edge. It asks for one line of
// up to 80 average characters and makes do with the width of its widest
// word. Its text, font, colour and alignment are set as on any label.
class RunningTextLabel final : public QLabel {
    Q_OBJECT

public:
    RunningTextLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    // The lines drawn at `width`, each with the invisible marks of its text
    // (the zero-width spaces that let a long path break among them).
    QStringList shownLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text as laid out at `width`.
    QString laidText(qreal width) const;
};

} // namespace brightnook

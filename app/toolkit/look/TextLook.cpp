/*
 * Gives labels their font, palette colour and plain-text format, and defines four QLabel
 * subclasses that measure and paint their own text. Every constructor goes through dress, so each
 * starts as plain text with its colour in the WindowText role. In each subclass the size hints and
 * paintEvent measure text the same way, so the size a layout grants fits what is drawn.
 * FigureLabel measures through DigitCells and ElidedLabel by eliding one line. NameLabel wraps
 * into at most lines_ lines, and RunningTextLabel wraps text prepared by Format::wrappable, with a
 * height for each width.
 */
#include "app/toolkit/look/TextLook.h"

#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/model/Format.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brightnook {

// The opacity becomes the alpha: 0.5 gives half-transparent white.
QColor TextLook::white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

void TextLook::setColour(QWidget& label, const QColor& colour) {
    // palette() returns a copy, so the changed copy must be set back; only the WindowText role
    // changes.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

namespace {

// A label's font, colour and plain text, as every label here starts.
void dress(QLabel& label, const QFont& font, const QColor& colour) {
    label.setFont(font);
    TextLook::setColour(label, colour);
    // Plain text keeps a name containing "<" or "&" from being read as markup.
    label.setTextFormat(Qt::PlainText);
}

} // namespace

QLabel* TextLook::label(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* result = new QLabel(parent);
    dress(*result, font, colour);
    return result;
}

QLabel* TextLook::centredLabel(const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* result = label(font, colour, parent);
    result->setAlignment(Qt::AlignCenter);
    result->setAttribute(Qt::WA_TranslucentBackground);
    return result;
}

FigureLabel::FigureLabel(const QFont& font, const QColor& colour, QWidget* parent) : QLabel(parent) {
    dress(*this, font, colour);
}

// DigitCells measures the figure with each digit in an equal cell, and rounding up keeps the last
// digit from being cut. minimumSizeHint returns the same size, so a layout never squeezes the
// figure.
QSize FigureLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {static_cast<int>(std::ceil(DigitCells::width(font(), text()))) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize FigureLabel::minimumSizeHint() const { return sizeHint(); }

void FigureLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const qreal width = DigitCells::width(font(), text());
    qreal x = area.left();
    // QRect::right() is left + width − 1, hence the + 1: an area from 0 of width 100 with text 40
    // wide starts at x = 60.
    if (alignment() & Qt::AlignRight)
        x = area.right() + 1 - width;
    else if (alignment() & Qt::AlignHCenter)
        x = area.left() + (area.width() - width) / 2;
    const QFontMetricsF metrics(font());
    // Centres the font's height in the area, then drops to the baseline: area height 30, font
    // height 20 and ascent 16 put the baseline 21 below the top.
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    DigitCells::draw(painter, font(), text(), QPointF(x, baseline));
}

ElidedLabel::ElidedLabel(const QFont& font, const QColor& colour, QWidget* parent) : QLabel(parent) {
    dress(*this, font, colour);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidedLabel::oneLine() const {
    // Line breaks and other controls of odd names show as blanks, on one line.
    QString line = text();
    // Character by character, so the length stays the same.
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

QString ElidedLabel::shownText() const {
    // Elides to the content width, not the widget's, so margins stay clear; a text that fits comes
    // back whole.
    return fontMetrics().elidedText(oneLine(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The text's width rounded up: the eliding measures it unrounded, and a
    // width rounded down would cut the last letter of a text that has room.
    const int text = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(oneLine())));
    return {text + margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // At its narrowest the label shows only the ellipsis.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), shownText());
}

NameLabel::NameLabel(const QFont& font, const QColor& colour, int lines, QWidget* parent, Qt::TextElideMode elide)
    : QLabel(parent), lines_(std::max(1, lines)), elide_(elide) {
    dress(*this, font, colour);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString NameLabel::oneLine(const QString& name) {
    QString line = name;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

void NameLabel::setName(const QString& name) {
    // updateGeometry makes the layout ask for the size hints again with the new name.
    setText(oneLine(name));
    updateGeometry();
}

QStringList NameLabel::shownLines(int width) const {
    const QString name = text();
    const QFontMetrics metrics(font());
    // Clamped to 1 so a zero or negative width still lays out.
    width = std::max(width, 1);
    QStringList shown;
    QTextLayout layout(name, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // On the last allowed line, the rest of the name from that line's start is elided at once.
        // With lines_ 2, line one is laid as is and line two holds everything after it, cut to
        // width. A name that fits ends the loop with fewer lines.
        if (shown.size() + 1 == lines_) {
            // The last line takes the rest, cut short where it must.
            shown << metrics.elidedText(name.mid(line.textStart()), elide_, width);
            break;
        }
        shown << name.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // Callers always get at least one line, so heightForWidth never answers a height of no lines.
    if (shown.isEmpty()) shown << QString();
    return shown;
}

// Wraps as shownLines does but only counts, stopping at `lines`: a name that wraps to 5 lines
// gives 3 when lines is 3, and the result is never below 1.
int NameLabel::lineCount(const QString& name, const QFont& font, int width, int lines) {
    QTextLayout layout(oneLine(name), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid() && count < lines; line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        ++count;
    }
    layout.endLayout();
    return std::max(count, 1);
}

QSize NameLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The whole name on one line plus a pixel of slack; heightForWidth supplies the taller size
    // when lines_ exceeds 1.
    return {metrics.horizontalAdvance(text()) + 1 + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize NameLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("\u2026")) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

int NameLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const auto count = shownLines(width - margins.left() - margins.right()).size();
    // Lines shown at the content width times the line spacing: two lines at spacing 17 with no
    // margins give 34.
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom();
}

void NameLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    const QStringList lines = shownLines(area.width());
    const QFontMetrics metrics(font());
    const int height = static_cast<int>(lines.size()) * metrics.lineSpacing();
    // The block is centred vertically; when it is taller than the area it starts at the top and
    // its lower lines are clipped.
    int y = area.top() + std::max(0, (area.height() - height) / 2);
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                         (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

namespace {

// One line of a text laid out: where it starts in the text, its length and
// how wide its text is.
struct LaidLine {
    int start;
    int length;
    qreal width;
};

// Lays out text at `width` (0 if negative) in the given wrap mode and records each line's start,
// length and natural width; sizeHint and minimumSizeHint read widths from it, shownLines the lines
// themselves.
std::vector<LaidLine> layLines(const QString& text, const QFont& font, qreal width, QTextOption::WrapMode wrap) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    std::vector<LaidLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

} // namespace

RunningTextLabel::RunningTextLabel(const QFont& font, const QColor& colour, QWidget* parent) : QLabel(parent) {
    dress(*this, font, colour);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString RunningTextLabel::laidText(qreal width) const {
    QString laid = Format::wrappable(text(), font(), width);
    // QTextLayout breaks lines at U+2028 but not at "\n", so each newline in the prepared text
    // becomes a line separator.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return laid;
}

QStringList RunningTextLabel::shownLines(int width) const {
    const QString text = laidText(width);
    QStringList shown;
    for (const LaidLine& line : layLines(text, font(), width, QTextOption::WrapAtWordBoundaryOrAnywhere))
        shown << text.mid(line.start, line.length);
    return shown;
}

QSize RunningTextLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right();
    qreal natural = 0;
    // The widest line with no wrapping; lines the text itself breaks are still measured apart.
    for (const LaidLine& line : layLines(laidText(QWIDGETSIZE_MAX), font(), QWIDGETSIZE_MAX, QTextOption::NoWrap))
        natural = std::max(natural, line.width);
    // Capped at 80 average character widths: with averageCharWidth 7, a line naturally 900 wide
    // asks for 560 plus margins. The height then comes from heightForWidth at that width.
    const int width = std::min(static_cast<int>(std::ceil(natural)), fontMetrics().averageCharWidth() * 80) + extra;
    return {width, heightForWidth(width)};
}

QSize RunningTextLabel::minimumSizeHint() const {
    // Each word on its own line, a path's words too (a folder name with
    // spaces that is wider than the line breaks rather than be cut): the
    // widest is as narrow as the label lays out well.
    const QMargins margins = contentsMargins();
    QString words = laidText(0);
    // No-break spaces become spaces so the words they join can part too; at width 0 word wrap puts
    // each word on its own line, and the widest sets the minimum.
    words.replace(QChar(0x00A0), QLatin1Char(' '));
    qreal widest = 0;
    for (const LaidLine& line : layLines(words, font(), 0, QTextOption::WordWrap))
        widest = std::max(widest, line.width);
    const int width = static_cast<int>(std::ceil(widest)) + margins.left() + margins.right();
    // The height the text takes when given all the width it could use.
    return {width, heightForWidth(QWIDGETSIZE_MAX)};
}

int RunningTextLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const auto count = static_cast<int>(shownLines(width - margins.left() - margins.right()).size());
    // At least one line, so an empty text still takes one line's height.
    return std::max(count, 1) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

// Lays the text out again rather than through shownLines, so QTextLayout can position and draw the
// lines. The width, wrap mode and line spacing match heightForWidth, so the drawn block fits the
// height granted.
void RunningTextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const QString text = laidText(area.width());
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int spacing = fontMetrics().lineSpacing();
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(area.width(), 0));
        qreal x = 0;
        if (alignment() & Qt::AlignRight)
            x = area.width() - line.naturalTextWidth();
        else if (alignment() & Qt::AlignHCenter)
            x = (area.width() - line.naturalTextWidth()) / 2;
        line.setPosition(QPointF(x, count * spacing));
        ++count;
    }
    layout.endLayout();
    const int height = count * spacing;
    int top = area.top();
    // area.bottom() is top + height − 1, hence the + 1.
    if (alignment() & Qt::AlignBottom)
        top = area.bottom() + 1 - height;
    else if (alignment() & Qt::AlignVCenter)
        top = area.top() + (area.height() - height) / 2;
    // Line positions are relative to the layout, so the whole block is offset to the area's left
    // edge and the computed top.
    layout.draw(&painter, QPointF(area.left(), top));
}

} // namespace brightnook

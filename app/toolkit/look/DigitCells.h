// Figures with digits of equal width. Qt 6.4 cannot ask a font for its
// tabular figures, so each digit is placed in a cell as wide as the font's
// widest digit, centred; other characters keep their own width. A counting
// figure then keeps its width and its digits stay in their columns.
#pragma once

#include <QFont>
#include <QPointF>
#include <QString>

#include <vector>

class QPainter;
class QPainterPath;

namespace brightnook::DigitCells {

// The width of one digit cell in `font`.
qreal cellWidth(const QFont& font);
// The left edge of every character of `text` and, last, the end.
std::vector<qreal> edges(const QFont& font, const QString& text);
// Each character of `text` and where its own origin goes on the baseline,
// relative to the start (a digit is centred in its cell).
struct Glyph {
    QString text;
    qreal x;
};
std::vector<Glyph> glyphs(const QFont& font, const QString& text);
// The whole width of `text`.
qreal width(const QFont& font, const QString& text);
// `text` as an outline whose baseline starts at `origin`.
QPainterPath path(const QFont& font, const QString& text, QPointF origin);
// Draws `text` with the painter's pen from the baseline at `origin`.
void draw(QPainter& painter, const QFont& font, const QString& text, QPointF origin);

} // namespace brightnook::DigitCells

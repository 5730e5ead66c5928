/*
 * Lays out text so that each ASCII digit takes a cell as wide as the font's widest digit, while
 * every other character keeps its own advance. edges and glyphs walk the text the same way, one
 * character at a time with surrogate pairs kept together, and sum the advances. glyphs also
 * centres each digit in its cell. path and draw place each glyph at origin plus its x.
 */
#include "app/toolkit/look/DigitCells.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace brightnook::DigitCells {

namespace {

bool isCellDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The characters of `text`, a surrogate pair kept together.
template <typename Visit>
void eachCharacter(const QString& text, Visit visit) {
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate at the very end of the text is taken alone.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        visit(text.mid(i, length));
        i += length;
    }
}

} // namespace

qreal cellWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

std::vector<qreal> edges(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const qreal cell = cellWidth(font);
    std::vector<qreal> out;
    qreal x = 0;
    eachCharacter(text, [&](const QString& character) {
        out.push_back(x);
        x += isCellDigit(character[0]) ? cell : metrics.horizontalAdvance(character);
    });
    // The final push gives the end position, so an empty text yields {0}.
    out.push_back(x);
    return out;
}

std::vector<Glyph> glyphs(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const qreal cell = cellWidth(font);
    std::vector<Glyph> out;
    qreal x = 0;
    eachCharacter(text, [&](const QString& character) {
        const qreal advance = metrics.horizontalAdvance(character);
        if (isCellDigit(character[0])) {
            // For example, with a cell of 10 and a digit advance of 8, the digit's origin goes 1
            // past the cell's left edge.
            out.push_back({character, x + (cell - advance) / 2});
            x += cell;
        } else {
            out.push_back({character, x});
            x += advance;
        }
    });
    return out;
}

// back() always exists, because edges returns at least the end entry.
qreal width(const QFont& font, const QString& text) { return edges(font, text).back(); }

QPainterPath path(const QFont& font, const QString& text, QPointF origin) {
    QPainterPath out;
    for (const Glyph& glyph : glyphs(font, text))
        out.addText(QPointF(origin.x() + glyph.x, origin.y()), font, glyph.text);
    return out;
}

void draw(QPainter& painter, const QFont& font, const QString& text, QPointF origin) {
    // Saved and restored so that the painter's own font is put back.
    painter.save();
    painter.setFont(font);
    for (const Glyph& glyph : glyphs(font, text))
        painter.drawText(QPointF(origin.x() + glyph.x, origin.y()), glyph.text);
    painter.restore();
}

} // namespace brightnook::DigitCells

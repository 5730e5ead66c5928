// A text as its reader sees it: without the invisible marks that keep a
// path on one line (word joiners) or let it break after a separator
// (zero-width spaces), its no-break spaces plain spaces.
#pragma once

#include <QString>

namespace brightnook::test {

inline QString plainText(QString text) {
    text.remove(QChar(0x2060));
    text.remove(QChar(0x200B));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

} // namespace brightnook::test

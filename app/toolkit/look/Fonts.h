// The two type families of the interface: Inter is the system font,
// Quicksand the rounded design for titles and figures. Debian's font files
// are registered directly; otherwise the families are taken wherever the
// font database (fontconfig) has them. Sizes are logical pixels.
#pragma once

#include <QFont>
#include <QStringList>

namespace brightnook::Fonts {

// Registers the font files with Qt once; later calls do nothing. Answers
// whether both families are available (a missing file falls back to the
// default sans-serif font, never fails).
bool load();

// Registers the Inter and Quicksand files in `folders`, then answers which
// of the two families the font database has, from those files or any other
// place it knows.
struct Availability {
    bool inter = false;
    bool quicksand = false;
};
Availability find(const QStringList& folders);

// The system font at `pixelSize` logical pixels and `weight`.
QFont system(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// The rounded design. Quicksand has Light, Regular, Medium and Bold, so
// semibold and heavier all map to Bold.
QFont rounded(qreal pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace brightnook::Fonts

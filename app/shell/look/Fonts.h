// The two type families of the interface, loaded from the installed font
// files so the look does not depend on what the machine has configured:
// Inter is the system font, Quicksand the rounded design for titles and
// figures. Sizes are logical pixels.
#pragma once

#include <QFont>

namespace brightnook::Fonts {

// Registers the font files with Qt once; later calls do nothing. Answers
// whether both families are available (a missing file falls back to the
// default sans-serif font, never fails).
bool load();

// The system font at `pixelSize` logical pixels and `weight`.
QFont system(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// The rounded design. Quicksand has Light, Regular, Medium and Bold, so
// semibold and heavier all map to Bold.
QFont rounded(qreal pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace brightnook::Fonts

// The application's look at the toolkit level: the Fusion style with a dark
// palette and Inter as the default font, whatever the desktop's theme is.
#pragma once

#include <QPalette>

class QApplication;

namespace brightnook::Palette {

QPalette dark();

// The yellow of warnings: notices and tags that ask the user for care.
QColor warning();

// Sets the style, the palette and the default font of `app`.
void apply(QApplication& app);

} // namespace brightnook::Palette

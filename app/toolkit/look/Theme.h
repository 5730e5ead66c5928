// The five colour palettes of the window.
#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace brightnook {

struct Theme {
    QString name;               // "violet", "ocean", "amber", "cosmos", "mint"
    std::array<QColor, 9> mesh; // 3 × 3 mesh colours, row by row from the top left
    QColor accent;              // start of accent gradients, fills, glows
    QColor highlight;           // end of accent gradients, warm particles

    // Palettes are told apart by name alone; the colours are not compared.
    bool operator==(const Theme& other) const { return name == other.name; }

    static const Theme& violet(); // Uninstaller
    static const Theme& ocean();  // Slim Down
    static const Theme& amber();  // Duplicates
    static const Theme& cosmos(); // Disk Map
    static const Theme& mint();   // a finished cleaning that freed bytes
};

} // namespace brightnook

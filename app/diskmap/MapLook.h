// The colours and words that the map, its legend and its info bar share.
#pragma once

#include "app/toolkit/model/FileKind.h"

#include <QColor>
#include <QString>

#include <cstdint>

namespace brightnook::MapLook {

// Gathered small files and space nobody could see, in the legend.
QColor smallFilesColour(); // 0.33, 0.36, 0.43
QColor unseenColour();     // 0.30, 0.32, 0.42

// "1 small file" / "%1 small files".
QString smallFiles(std::int64_t count);
// "Space macOS keeps to itself", naming the running system.
QString unseenSpace();
// A translated text that names the Finder, with the running system's file
// manager named in its place ("Show in Finder" → "Show in file manager").
QString namingFileManager(const char* text);

} // namespace brightnook::MapLook

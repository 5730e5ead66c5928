// Reveals an item in the desktop's file manager with the item selected.
#pragma once

#include <string>

namespace brightnook {

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems);
// when no file manager answers, opens the folder that holds the item.
// Returns at once.
void showInFileManager(const std::string& path);

} // namespace brightnook

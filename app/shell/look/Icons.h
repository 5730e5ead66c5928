// The icon of any file or folder, remembered by path for the whole run.
#pragma once

#include <QIcon>

#include <string>

namespace brightnook::Icons {

// The file manager's icon for `path` (also for a path that does not exist).
// GUI thread only; each path is looked up once.
QIcon icon(const std::string& path);

} // namespace brightnook::Icons

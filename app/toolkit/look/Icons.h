// The icon of any file or folder, remembered by path, within a bound.
#pragma once

#include <QIcon>

#include <string>

namespace brightnook::Icons {

// The file manager's icon for `path` (also for a path that does not exist).
// GUI thread only; a path is looked up again only once its icon has left
// the cache.
QIcon icon(const std::string& path);

// The icons are kept up to about this many bytes of pixels (each counted at
// its largest ready size, 64 × 64 when it has none yet); the least recently
// used go first.
constexpr qint64 defaultCacheLimit = 16LL << 20;
void setCacheLimit(qint64 bytes);
qint64 cachedBytes();
int cachedCount();

} // namespace brightnook::Icons

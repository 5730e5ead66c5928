// The icon of any file or folder, remembered by path, within a bound.
//
// An application bundle shows its own icon: the .icns file its Info.plist
// names, read off the GUI thread; until it has been read (and when it cannot
// be) the bundle shows the generic application icon. Every other item shows
// its type's icon from the icon theme.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;

namespace brightnook::Icons {

// The icon for `path` (also for a path that does not exist). GUI thread only;
// a path is looked up again only once its icon has left the cache. The icon
// of a bundle whose own icon is still being read paints that icon as soon as
// it has arrived (and the generic application icon until then).
QIcon icon(const std::string& path);

// Shows icon(path) at `side` × `side` in `label` (at `opacity`), and shows
// it again when a bundle's own icon arrives later (unless the label shows
// another path by then).
void show(QLabel* label, const std::string& path, int side, double opacity = 1);

// Tells when a bundle's own icon has been read (or found unreadable).
class Arrivals final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void arrived(const QByteArray& path);
};
Arrivals& arrivals();

// Whether `path` is an application bundle: a folder whose name ends in ".app".
bool isBundle(const std::string& path);

// The picture of the icon file a bundle's Info.plist names, at most
// `side` × `side`; nothing when none is named or it is missing, damaged, not
// a regular file, larger than maximumIconFileSize, or leads out of the bundle.
// Blocking; safe on any thread.
inline constexpr std::uint64_t maximumIconFileSize = 16u << 20;
inline constexpr int bundleIconSide = 128;
std::optional<QImage> readBundleIcon(const std::string& bundle, int side = bundleIconSide);

// The icons are kept up to about this many bytes of pixels (a bundle's own
// icon counted by its pixels, a theme's icon, which the theme shares, as
// 64 × 64); the least recently used go first.
constexpr qint64 defaultCacheLimit = 32LL << 20;
void setCacheLimit(qint64 bytes);
qint64 cachedBytes();
int cachedCount();

// --- for tests ---
// How many bundle icons are being read now.
int pendingCount();
// How many bundle icon files have been read since the start.
int bundleReads();

} // namespace brightnook::Icons

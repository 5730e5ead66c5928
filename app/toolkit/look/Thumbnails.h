// Preview images of files, made once per path and whole-number size.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace brightnook::Thumbnails {

// path + "#" + the size without its fraction: 64.0 and 64.7 share "…#64".
QString key(const std::string& path, double size);

// A preview that fits `size` × `size` at twice the pixels per side, or nullopt
// when the file is no readable image. Blocking: call it off the GUI thread.
// Failures are not remembered, so a later call tries again. Thread-safe.
std::optional<QImage> image(const std::string& path, double size);

// The preview already made for the path and size, if the cache still holds
// it; never makes one. Thread-safe.
std::optional<QImage> cached(const std::string& path, double size);

// The previews are kept up to a total of this many bytes of pixels; the
// least recently used go first when a new one would pass it.
constexpr qint64 defaultCacheLimit = 64LL << 20;
void setCacheLimit(qint64 bytes);
qint64 cacheLimit();
// Bytes of pixels kept right now.
qint64 cachedBytes();

// image() on the thread pool; `done` runs on the GUI thread (not at all when
// `context`, a GUI-thread object, is gone by then).
void imageAsync(const std::string& path, double size, QObject* context,
                std::function<void(std::optional<QImage>)> done);

} // namespace brightnook::Thumbnails

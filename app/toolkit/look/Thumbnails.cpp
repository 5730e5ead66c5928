#include "app/toolkit/look/Thumbnails.h"

#include "app/toolkit/model/Background.h"

#include <QCache>
#include <QFile>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook::Thumbnails {
namespace {

// Keyed by the path's raw bytes: names that are not valid UTF-8 would decode
// to the same text and hand one file's preview to another. Each preview
// costs its bytes of pixels, so the cache holds a bounded amount of memory.
struct Cache {
    std::mutex lock;
    QCache<QByteArray, QImage> images{defaultCacheLimit};
};

qint64 costOf(const QImage& image) { return std::max<qint64>(1, image.sizeInBytes()); }

long long wholeSize(double size) { return size >= -9e18 && size <= 9e18 ? static_cast<long long>(size) : 0; }

QByteArray rawKey(const std::string& path, double size) {
    return QByteArray::fromStdString(path + '#' + std::to_string(wholeSize(size)));
}

Cache& cache() {
    static Cache* const shared = new Cache;
    return *shared;
}

} // namespace

QString key(const std::string& path, double size) {
    return QFile::decodeName(QByteArray::fromStdString(path)) + QLatin1Char('#') + QString::number(wholeSize(size));
}

std::optional<QImage> cached(const std::string& path, double size) {
    std::lock_guard guard(cache().lock);
    if (const QImage* found = cache().images.object(rawKey(path, size))) return *found;
    return std::nullopt;
}

std::optional<QImage> image(const std::string& path, double size) {
    const QByteArray cacheKey = rawKey(path, size);
    if (auto found = cached(path, size)) return found;
    // Outside files: never hang on a FIFO or a device; regular files only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const int side = static_cast<int>(std::clamp(size * 2, 1.0, 4096.0));
    const QSize original = reader.size();
    if (original.isValid() && (original.width() > side || original.height() > side))
        reader.setScaledSize(original.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage result = reader.read();
    if (result.isNull()) return std::nullopt;
    if (result.width() > side || result.height() > side)
        result = result.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::lock_guard guard(cache().lock);
    // A preview larger than the whole budget is handed out but not kept.
    cache().images.insert(cacheKey, new QImage(result), costOf(result));
    return result;
}

void setCacheLimit(qint64 bytes) {
    std::lock_guard guard(cache().lock);
    cache().images.setMaxCost(std::max<qint64>(0, bytes));
}

qint64 cacheLimit() {
    std::lock_guard guard(cache().lock);
    return cache().images.maxCost();
}

qint64 cachedBytes() {
    std::lock_guard guard(cache().lock);
    return cache().images.totalCost();
}

void imageAsync(const std::string& path, double size, QObject* context,
                std::function<void(std::optional<QImage>)> done) {
    Background::run(
        *QThreadPool::globalInstance(), context, [path, size] { return image(path, size); },
        [done = std::move(done)](std::optional<QImage> result) { done(std::move(result)); });
}

} // namespace brightnook::Thumbnails

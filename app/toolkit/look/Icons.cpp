#include "app/toolkit/look/Icons.h"

#include <QCache>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace brightnook::Icons {

namespace {

QCache<QByteArray, QIcon>& cache() {
    static QCache<QByteArray, QIcon> icons(defaultCacheLimit);
    return icons;
}

// What an icon holds in pixels: its largest ready size, four bytes a pixel.
qint64 costOf(const QIcon& icon) {
    qint64 largest = 0;
    for (const QSize& size : icon.availableSizes())
        largest = std::max<qint64>(largest, qint64(size.width()) * size.height());
    return std::max<qint64>(largest, 64 * 64) * 4;
}

} // namespace

QIcon icon(const std::string& path) {
    static QFileIconProvider provider;
    const QByteArray key = QByteArray::fromStdString(path);
    if (const QIcon* found = cache().object(key)) return *found;
    const QString decoded = QFile::decodeName(key);
    QIcon result;
    if (QFile::encodeName(decoded) == key) {
        result = provider.icon(QFileInfo(decoded));
    } else {
        // A name that is no text in this locale cannot be looked up by its
        // decoded form: its kind decides.
        struct stat info {};
        const bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        result = provider.icon(folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
    }
    if (result.isNull()) result = provider.icon(QAbstractFileIconProvider::File);
    cache().insert(key, new QIcon(result), costOf(result));
    return result;
}

void setCacheLimit(qint64 bytes) { cache().setMaxCost(std::max<qint64>(0, bytes)); }

qint64 cachedBytes() { return cache().totalCost(); }

int cachedCount() { return int(cache().count()); }

} // namespace brightnook::Icons

#include "app/toolkit/look/Icons.h"

#include <QCache>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>

#include <algorithm>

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
    QIcon result = provider.icon(QFileInfo(QFile::decodeName(key)));
    if (result.isNull()) result = provider.icon(QAbstractFileIconProvider::File);
    cache().insert(key, new QIcon(result), costOf(result));
    return result;
}

void setCacheLimit(qint64 bytes) { cache().setMaxCost(std::max<qint64>(0, bytes)); }

qint64 cachedBytes() { return cache().totalCost(); }

int cachedCount() { return int(cache().count()); }

} // namespace brightnook::Icons

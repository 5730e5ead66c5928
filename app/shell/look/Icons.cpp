/*
 * Looks up a path's icon with a shared QFileIconProvider and keeps it per path for the run; a null
 * result becomes the provider's generic file icon.
 */
#include "app/shell/look/Icons.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>

#include <unordered_map>

namespace brightnook::Icons {

QIcon icon(const std::string& path) {
    static std::unordered_map<std::string, QIcon> cache;
    static QFileIconProvider provider;
    if (const auto found = cache.find(path); found != cache.end()) return found->second;
    QIcon result = provider.icon(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))));
    if (result.isNull()) result = provider.icon(QAbstractFileIconProvider::File);
    cache.emplace(path, result);
    return result;
}

} // namespace brightnook::Icons

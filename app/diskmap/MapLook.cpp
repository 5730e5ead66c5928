#include "app/diskmap/MapLook.h"

#include "app/toolkit/model/Format.h"
#include "core/platform/SystemInfo.h"

#include <QCoreApplication>

namespace brightnook::MapLook {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("DiskMap", text); }

} // namespace

QColor smallFilesColour() { return QColor::fromRgbF(0.33f, 0.36f, 0.43f); }
QColor unseenColour() { return QColor::fromRgbF(0.30f, 0.32f, 0.42f); }

QString smallFiles(std::int64_t count) {
    return count == 1 ? tr("1 small file") : tr("%1 small files").arg(Format::count(count));
}

QString unseenSpace() {
    // The key names the system the wording was written for; the running one is put in its place.
    return tr("Space macOS keeps to itself")
        .replace(QLatin1String("macOS"), QString::fromStdString(platform::systemName()));
}

QString namingFileManager(const char* text) {
    const QString name = QString::fromStdString(platform::fileManagerName());
    return tr(text)
        .replace(QLatin1String("the Finder"), QStringLiteral("the ") + name)
        .replace(QLatin1String("Finder"), name);
}

} // namespace brightnook::MapLook

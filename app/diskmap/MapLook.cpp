#include "app/diskmap/MapLook.h"

#include "core/platform/SystemInfo.h"

#include <QCoreApplication>

namespace brightnook::MapLook {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("DiskMap", text); }

} // namespace

QColor kindColour(FileKind kind) {
    switch (kind) {
        case FileKind::video:
            return QColor(0xB6, 0x5C, 0xFF);
        case FileKind::audio:
            return QColor(0xFF, 0x8A, 0x3D);
        case FileKind::image:
            return QColor(0x3F, 0xD6, 0x8A);
        case FileKind::archive:
            return QColor(0xFF, 0xCF, 0x3B);
        case FileKind::document:
            return QColor(0x4F, 0xC3, 0xF7);
        case FileKind::app:
            return QColor(0x5B, 0x7C, 0xFF);
        case FileKind::code:
            return QColor(0x2D, 0xD4, 0xBF);
        case FileKind::other:
            break;
    }
    return QColor(0x9A, 0xA3, 0xB5);
}

QColor smallFilesColour() { return QColor::fromRgbF(0.33f, 0.36f, 0.43f); }
QColor unseenColour() { return QColor::fromRgbF(0.30f, 0.32f, 0.42f); }

QString smallFiles(std::int64_t count) {
    return count == 1 ? tr("1 small file") : tr("%1 small files").arg(static_cast<qlonglong>(count));
}

QString unseenSpace() {
    // The key names the system the wording was written for; the running one is put in its place.
    return tr("Space macOS keeps to itself")
        .replace(QLatin1String("macOS"), QString::fromStdString(platform::systemName()));
}

} // namespace brightnook::MapLook

/*
 * Turns local paths into file URIs and text, and reveals them through the freedesktop FileManager1
 * D-Bus service, with QDesktopServices opening a folder as the fallback. showInFileManager first
 * works out the fallback folder. When the bus is not connected it opens that folder at once.
 * Otherwise it sends the call without waiting and opens the fallback only if the answer comes back
 * as an error.
 */
#include "app/uninstaller/ShowInFileManager.h"

#include "core/foundation/SystemPaths.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QMimeData>
#include <QUrl>

namespace brightnook {
namespace {

// A file manager that takes longer than this is taken for none.
constexpr int kAnswerMilliseconds = 5000;

void openFolder(const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromEncoded(fileUri(folder), QUrl::StrictMode));
}

} // namespace

QByteArray fileUri(const std::string& path) {
    return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
}

QString pathText(const std::string& path) {
    const QByteArray raw = QByteArray::fromStdString(path);
    const QString text = QString::fromUtf8(raw);
    // Decoding and re-encoding gives back the same bytes only for valid UTF-8; for any other path,
    // the URI keeps the exact bytes.
    if (text.toUtf8() == raw) return text;
    return QString::fromLatin1(fileUri(path));
}

QMimeData* pathMimeData(const std::string& path) {
    auto* data = new QMimeData;
    data->setText(pathText(path));
    data->setData(QStringLiteral("text/uri-list"), fileUri(path) + "\r\n");
    return data;
}

void showInFileManager(const std::string& path, FileManagerView view, const QDBusConnection& bus) {
    const bool selecting = view == FileManagerView::selectingItem;
    const std::string fallback = selecting ? deletingLastComponent(path) : path;
    if (!bus.isConnected()) {
        openFolder(fallback);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        selecting ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
    call << QStringList{QString::fromLatin1(fileUri(path))} << QString();
    // Answered later, so a slow file manager never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMilliseconds));
    // fallback is captured by value because the function returns before the answer arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback] {
        if (watcher->isError()) openFolder(fallback);
        watcher->deleteLater();
    });
}

} // namespace brightnook

// Reveals an item in the desktop's file manager, and names local paths the
// way other programs take them back: as file URIs and as text.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <string>

class QMimeData;

namespace brightnook {

// How the file manager shows a path.
enum class FileManagerView {
    selectingItem, // the window of the folder that holds it, the item selected
    openingFolder, // the folder's own window
};

// Asks the file manager over D-Bus (org.freedesktop.FileManager1 ShowItems or
// ShowFolders) without waiting for it; when no file manager answers, or the
// call fails, opens the folder that holds the item (the folder itself for
// `openingFolder`). Returns at once. `bus` is the session bus unless a test
// passes its own.
void showInFileManager(const std::string& path, FileManagerView view = FileManagerView::selectingItem,
                       const QDBusConnection& bus = QDBusConnection::sessionBus());

// The file URI of an absolute local path, made from the path's bytes: every
// byte but the unreserved characters and "/" is percent-encoded, so a name
// that is not UTF-8 still names that very file.
QByteArray fileUri(const std::string& path);

// The path as text: the path itself when it is UTF-8, otherwise its file URI,
// which holds the exact bytes and which file managers and file choosers take
// back as that path. Never loses a byte to a replacement character.
QString pathText(const std::string& path);

// The path for the clipboard: the text above, and the file URI as a URI list.
QMimeData* pathMimeData(const std::string& path);

} // namespace brightnook

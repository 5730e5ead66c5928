// Eight coarse kinds of file, told by the name's last extension.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace brightnook {

enum class FileKind { video, audio, image, archive, document, app, code, other };

// Every kind, in the order the filter chips follow.
inline constexpr std::array<FileKind, 8> allFileKinds{FileKind::video,   FileKind::audio,    FileKind::image,
                                                      FileKind::archive, FileKind::document, FileKind::app,
                                                      FileKind::code,    FileKind::other};

std::string_view rawValue(FileKind kind);
std::optional<FileKind> fileKindFromRawValue(std::string_view raw);
// The display key ("Video", "Images", ...), untranslated.
const char* title(FileKind kind);
// The translated title.
QString displayTitle(FileKind kind);
// The colour that marks a kind wherever files are shown by kind: the
// duplicates' kind tag, the map's file tiles and its legend (sRGB, opaque).
QColor kindColour(FileKind kind);

namespace FileKinds {

// The kind of a file name (or path: only the last extension counts). Each
// extension is classified once per run through the MIME database and kept in
// a cache shared by all threads. Safe to call from any thread.
FileKind of(std::string_view name);

// How many extensions the cache holds (for tests).
std::size_t cachedCount();

} // namespace FileKinds
} // namespace brightnook

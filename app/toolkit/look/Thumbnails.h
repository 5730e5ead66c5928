// Preview images of files, made once per path and whole-number size.
//
// A preview comes from the memory cache, else from the desktop's shared
// thumbnail cache (the freedesktop.org layout: PNGs named by the MD5 of the
// file's URI, valid while their Thumb::MTime and Thumb::Size match the file),
// else it is made here (unless the shared cache records that this program
// found none for the file as it is now): images with Qt's readers, PDF
// documents from their first page and videos from a frame a little way in,
// each document or video in a short-lived process of its own
// (brightnook-preview, beside the app's executable; a few side by side),
// bounded in time and memory, so that a huge or hostile file neither bloats
// nor crashes the window. A preview made here is written back
// to the shared cache by the same rules; a file that has none is recorded in
// the cache's fail folder, and not tried again until it changes.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brightnook::Thumbnails {

// path + "#" + the size without its fraction: 64.0 and 64.7 share "…#64".
QString key(const std::string& path, double size);

// How a file's preview is made, told by its name: documents and videos by
// their extension; anything else is tried as an image.
enum class Maker { image, pdf, video };
Maker makerFor(const std::string& path);

// Set by whoever asked for a preview that is no longer wanted; work that has
// not started yet is skipped, and a document being drawn stops.
using Cancel = std::shared_ptr<std::atomic<bool>>;

// A preview that fits `size` × `size` at twice the pixels per side (never
// enlarged), or nullopt when the file has none: not a regular file, empty,
// unreadable, damaged, encrypted, larger than the maker's limit, too slow or
// too large to read within the bounds of its process, or cancelled (which
// ends that process). Blocking: call it off the GUI thread. With a shared
// cache, a readable file that has no preview is recorded there with its
// modification time and size, and later calls answer nothing without trying
// while both match; recorded are only the files whose program answered that
// they have none or crashed on them (a memory bound's hit among them), never
// one cancelled, nor one whose program could not run, ran out of time or was
// killed: on a busy machine a good file may take long. Thread-safe.
std::optional<QImage> image(const std::string& path, double size, const Cancel& cancel = nullptr);

// The preview already made for the path and size, if the cache still holds
// it; never makes one. Thread-safe.
std::optional<QImage> cached(const std::string& path, double size);

// Files larger than these are not previewed (videos are read only near the
// frame they show, so they have no size limit).
inline constexpr std::uint64_t maximumImageFileSize = 256u << 20;
inline constexpr std::uint64_t maximumDocumentFileSize = 1024u << 20;

// The bounds of the process that makes a document's or a video's preview:
// it is killed after `milliseconds` of wall time, and may take `memoryBytes`
// more memory than it holds once started. It bounds itself sooner: by its
// processor time, which a hostile file spends, and by a wall time long
// enough for a busy machine, where it waits for the processor at a low
// priority. Past the memory the file has no preview; past a time it has
// none now, and is tried again later.
struct ProcessLimits {
    int milliseconds = 130'000;
    std::uint64_t memoryBytes = 1024u << 20;
};
// The program that makes them, found in the running executable's folder.
inline constexpr const char* previewProgramName = "brightnook-preview";
// How many previews of documents and videos imageAsync makes side by side,
// each in a process of its own: a file that takes long holds one of them.
inline constexpr int sideBySidePrograms = 4;

// The previews are kept up to a total of this many bytes of pixels; the
// least recently used go first when a new one would pass it.
constexpr qint64 defaultCacheLimit = 64LL << 20;
void setCacheLimit(qint64 bytes);
qint64 cacheLimit();
// Bytes of pixels kept right now.
qint64 cachedBytes();

// --- the shared thumbnail cache ---
// The folder that holds normal/, large/, x-large/ and xx-large/; none (the
// start) reads and writes no shared cache. Thread-safe.
void setSharedFolder(std::optional<std::string> folder);
std::optional<std::string> sharedFolder();
// $XDG_CACHE_HOME/thumbnails, else $HOME/.cache/thumbnails (`home` when
// $HOME is unset); nothing when neither gives an absolute path.
std::optional<std::string> liveSharedFolder(const std::string& home);
// The file's URI as the desktop writes it ("file://" and the path, bytes
// outside the path's safe set percent-encoded).
std::string fileUri(const std::string& path);
// Where the shared cache keeps the preview of `path` for a preview of
// `pixels` per side: the smallest size folder that holds that many, then the
// MD5 of the URI in hex, ".png".
std::string sharedFile(const std::string& folder, const std::string& path, int pixels);
// Where the shared cache records that this program found no preview for
// `path`: fail/, a folder of this program and its version, the MD5 name. The
// record is an empty PNG with the keys of a stored preview.
inline constexpr const char* failFolderName = "brightnook-" BRIGHTNOOK_VERSION;
std::string failFile(const std::string& folder, const std::string& path);

// image() on a few threads, the newest request first (images on their own
// threads, documents and videos on sideBySidePrograms others); `done` runs
// on the GUI thread (not at all when `context`, a GUI-thread object, is gone
// by then, or when the answer is cancelled before it arrives).
Cancel imageAsync(const std::string& path, double size, QObject* context,
                  std::function<void(std::optional<QImage>)> done);

// --- for tests ---
// How many previews were made here (not found in a cache) since the start.
int madeCount();
// The program that makes previews of documents and videos, and its bounds;
// none (the start) is brightnook-preview in the running executable's folder.
void setPreviewProgram(std::optional<std::string> program);
std::string previewProgram();
void setProcessLimits(const ProcessLimits& limits);
ProcessLimits processLimits();

} // namespace brightnook::Thumbnails

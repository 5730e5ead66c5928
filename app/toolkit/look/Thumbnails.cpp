#include "app/toolkit/look/Thumbnails.h"

#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/FileKind.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/BoundedProcess.h"
#include "core/platform/FileReads.h"
#include "core/platform/MainBundle.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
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
    std::optional<std::string> shared;
    std::optional<std::string> program;
    ProcessLimits limits;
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

std::atomic<int> made{0};

bool cancelled(const Cancel& cancel) { return cancel && cancel->load(); }

// The shared cache's size folders and the side each holds.
struct Flavour {
    const char* folder;
    int side;
};
constexpr std::array<Flavour, 4> flavours{{{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

std::size_t flavourFor(int pixels) {
    for (std::size_t i = 0; i < flavours.size(); ++i)
        if (pixels <= flavours[i].side) return i;
    return flavours.size() - 1;
}

QImage fitted(QImage image, int side) {
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// --- what is known of the file --------------------------------------------------------

struct Source {
    std::string path;
    int fd = -1;
    struct stat info {};
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
};

// --- the shared cache -----------------------------------------------------------------

std::string md5Name(const std::string& uri) {
    return QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex().toStdString() +
        ".png";
}

// A stored preview is the file's while it names the file's URI, modification
// time and (when it records one) size.
std::optional<QImage> readShared(const std::string& file, const std::string& uri, const struct stat& info) {
    const auto bytes = platform::readRegularFile(file, 32u << 20);
    if (!bytes) return std::nullopt;
    QByteArray data = QByteArray::fromStdString(*bytes);
    QImage image;
    if (!image.loadFromData(data, "PNG")) return std::nullopt;
    if (image.text(QStringLiteral("Thumb::URI")).toStdString() != uri) return std::nullopt;
    bool ok = false;
    const qlonglong mtime = image.text(QStringLiteral("Thumb::MTime")).toLongLong(&ok);
    if (!ok || mtime != static_cast<qlonglong>(info.st_mtim.tv_sec)) return std::nullopt;
    const QString recordedSize = image.text(QStringLiteral("Thumb::Size"));
    if (!recordedSize.isEmpty()) {
        const qlonglong size = recordedSize.toLongLong(&ok);
        if (!ok || size != static_cast<qlonglong>(info.st_size)) return std::nullopt;
    }
    return image;
}

bool makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    const std::string parent = deletingLastComponent(folder);
    return parent != folder && makeFolder(parent) && (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
}

// The PNG chunk checksum (CRC-32 of the chunk's type and data).
std::uint32_t chunkChecksum(const QByteArray& typeAndData) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[n] = c;
        }
        return values;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : typeAndData) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian32(QByteArray& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((value >> shift) & 0xFF));
}

// A tEXt chunk: the keyword, a NUL, the text, uncompressed.
QByteArray textChunk(const QByteArray& keyword, const QByteArray& text) {
    const QByteArray typeAndData = "tEXt" + keyword + '\0' + text;
    QByteArray chunk;
    appendBigEndian32(chunk, std::uint32_t(typeAndData.size() - 4));
    chunk += typeAndData;
    appendBigEndian32(chunk, chunkChecksum(typeAndData));
    return chunk;
}

// The PNG of a stored preview as every reader of the shared cache takes it:
// 8-bit RGBA, its keys in tEXt chunks right after the header (Qt's writer
// compresses longer texts into zTXt chunks, which GLib does not read).
QByteArray sharedPng(const QImage& image, const std::string& uri, const struct stat& info) {
    // Pixels alone: no text the picture brought along.
    const QImage rgba = image.convertToFormat(QImage::Format_ARGB32);
    const QImage pixels(rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine(), QImage::Format_ARGB32);
    QByteArray png;
    {
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly)) return {};
        QImageWriter writer(&buffer, "PNG");
        if (!writer.write(pixels)) return {};
    }
    // The signature (8 bytes), then the header chunk (25).
    constexpr qsizetype headerEnd = 8 + 25;
    if (png.size() < headerEnd || png.mid(12, 4) != "IHDR" || png[24] != 8 || png[25] != 6) return {};
    const QByteArray texts = textChunk("Thumb::URI", QByteArray::fromStdString(uri)) +
        textChunk("Thumb::MTime", QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_sec))) +
        textChunk("Thumb::Size", QByteArray::number(static_cast<qlonglong>(info.st_size))) +
        textChunk("Software", "Brightnook");
    return png.left(headerEnd) + texts + png.mid(headerEnd);
}

// Written whole under a temporary name, then renamed into place, so a reader
// never sees half a file.
void writeShared(const std::string& file, const QImage& image, const std::string& uri, const struct stat& info) {
    const QByteArray png = sharedPng(image, uri, info);
    if (png.isEmpty() || !makeFolder(deletingLastComponent(file))) return;
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool written = false;
    {
        QFile out;
        if (out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            written = out.write(png) == png.size() && out.flush();
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

// --- makers ---------------------------------------------------------------------------

// How making a preview went when it gave none: the file has none (damaged,
// too large, or its reader crashed on it), or nothing can be said of the file
// (the request was cancelled, the program could not run as it should, or it
// ran out of time or was killed: on a busy machine a good file may take long).
enum class Failure { ofTheFile, notTheFile };

struct Made {
    std::optional<QImage> picture;
    Failure failure = Failure::ofTheFile;
};

Made makeImage(const Source& source, int side) {
    if (static_cast<std::uint64_t>(source.info.st_size) > maximumImageFileSize) return {};
    QFile file;
    if (!file.open(source.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {std::nullopt, Failure::notTheFile};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    if (original.isValid() && (original.width() > side || original.height() > side))
        reader.setScaledSize(original.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage result = reader.read();
    if (result.isNull()) return {};
    return {fitted(std::move(result), side)};
}

// The program exits with 0 when it wrote a picture and with 1 when the file
// has none; 2 (a wrong command line), 3 (bounds it could not set itself) and
// 4 (its reader ran out of time before it could tell) say nothing of the
// file, nor does any status it never gives.
constexpr int programFoundNone = 1;

// A signal that ends the program while it reads the file is a crash, which
// the file brings about every time; the others end it from outside or at a
// bound of time (its alarm, its processor time, the kernel short of memory).
bool isCrash(int signal) {
    for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP})
        if (signal == crash) return true;
    return false;
}

// What a run that wrote no picture says of the file: only the program's own
// answer that the file has none, a crash, or an answer past any picture's
// size count against it. Ended here for its time, at its own bounds of time,
// or killed, it is tried again another time.
Failure failureOf(const platform::BoundedResult& run, std::size_t outputLimit) {
    if (run.ended) return run.output.size() > outputLimit ? Failure::ofTheFile : Failure::notTheFile;
    if (run.signal != 0) return isCrash(run.signal) ? Failure::ofTheFile : Failure::notTheFile;
    return run.exitCode == programFoundNone ? Failure::ofTheFile : Failure::notTheFile;
}

// Documents and videos are read in a process of their own, which gets the
// open file as its standard input and answers a PNG on its standard output.
// Whatever it does -- crash, hang, take too much memory, answer too much or
// nonsense -- gives no preview, and it is gone when this returns.
Made makeElsewhere(const Source& source, const char* kind, int side, const Cancel& cancel) {
    const std::string program = previewProgram();
    const ProcessLimits limits = processLimits();
    platform::ProcessBounds bounds;
    bounds.input = source.fd;
    // A PNG of `side` × `side` pixels is never much larger than its pixels.
    bounds.outputLimit = std::size_t(side) * (std::size_t(side) * 4 + 1) + (64u << 10);
    bounds.milliseconds = limits.milliseconds;
    bounds.stop = [&cancel] { return cancelled(cancel); };
    // None of the user's session (bus, display, agents): only what finds the
    // libraries and the fonts a document names, and a sanitizer's settings.
    bounds.environment = {{"HOME", "LD_LIBRARY_PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                           "XDG_CONFIG_DIRS", "XDG_CACHE_HOME", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
                           "FONTCONFIG_SYSROOT", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}};
    // In a session of its own, and in a sandbox of its own where the system
    // allows one: it sees the system's folders and its own, read-only, and
    // of the user's files only the one it is handed.
    bounds.sandbox.emplace();
    const platform::BoundedResult run =
        platform::runBoundedProcess(program, {kind, std::to_string(side), std::to_string(limits.memoryBytes)}, bounds);
    if (!run.started || cancelled(cancel)) return {std::nullopt, Failure::notTheFile};
    if (run.ended || run.exitCode != 0) return {std::nullopt, failureOf(run, bounds.outputLimit)};
    // Only the size asked for is ever decoded here, whatever the header says;
    // a picture that is none is the file's, as its program answers it.
    QByteArray bytes = QByteArray::fromStdString(run.output);
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {std::nullopt, Failure::notTheFile};
    QImageReader reader(&buffer, "PNG");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > side || size.height() > side) return {};
    QImage picture = reader.read();
    if (picture.isNull()) return {};
    return {std::move(picture)};
}

Made make(const Source& source, int side, const Cancel& cancel) {
    switch (makerFor(source.path)) {
        case Maker::pdf:
            if (static_cast<std::uint64_t>(source.info.st_size) > maximumDocumentFileSize) return {};
            return makeElsewhere(source, "document", side, cancel);
        case Maker::video:
            return makeElsewhere(source, "video", side, cancel);
        case Maker::image:
            break;
    }
    return makeImage(source, side);
}

void remember(const QByteArray& key, const QImage& image) {
    std::lock_guard guard(cache().lock);
    // A preview larger than the whole budget is handed out but not kept.
    cache().images.insert(key, new QImage(image), costOf(image));
}

// Previews yield to the window: their threads run at a lower priority than
// the GUI thread, so a list scrolled while they are made keeps its pace.
void yieldToTheWindow() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

// A pool of threads that make previews, so many at the most.
struct Makers {
    QThreadPool pool;
    explicit Makers(int threads) { pool.setMaxThreadCount(threads); }
};

// Images are decoded here, a few at a time as the machine allows.
QThreadPool& imageMakers() {
    static Makers makers(std::clamp(QThread::idealThreadCount() / 2, 2, 3));
    return makers.pool;
}

// Documents and videos: their threads mostly wait for a process, so a fixed
// few run side by side on any machine, and a file that takes long holds one.
QThreadPool& programMakers() {
    static Makers makers(sideBySidePrograms);
    return makers.pool;
}

} // namespace

QString key(const std::string& path, double size) {
    return QFile::decodeName(QByteArray::fromStdString(path)) + QLatin1Char('#') + QString::number(wholeSize(size));
}

Maker makerFor(const std::string& path) {
    std::string extension(pathExtension(lastComponent(path)));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == "pdf") return Maker::pdf;
    if (FileKinds::of(path) == FileKind::video) return Maker::video;
    return Maker::image;
}

std::optional<QImage> cached(const std::string& path, double size) {
    std::lock_guard guard(cache().lock);
    if (const QImage* found = cache().images.object(rawKey(path, size))) return *found;
    return std::nullopt;
}

std::optional<QImage> image(const std::string& path, double size, const Cancel& cancel) {
    const QByteArray cacheKey = rawKey(path, size);
    if (auto found = cached(path, size)) return found;
    if (cancelled(cancel)) return std::nullopt;
    // Outside files: never hang on a FIFO or a device; non-empty regular files only.
    Source source;
    source.path = path;
    source.fd = platform::openForReading(path);
    if (source.fd < 0) return std::nullopt;
    if (::fstat(source.fd, &source.info) != 0 || !S_ISREG(source.info.st_mode) || source.info.st_size <= 0)
        return std::nullopt;
    const int side = static_cast<int>(std::clamp(size * 2, 1.0, 4096.0));

    // The shared cache, for files outside it.
    const std::optional<std::string> shared = sharedFolder();
    const bool sharing = shared && !path.empty() && path.front() == '/' && !isInside(path, *shared);
    const std::string uri = sharing ? fileUri(path) : std::string();
    if (sharing) {
        for (std::size_t i = flavourFor(side); i < flavours.size(); ++i) {
            const std::string file = appendingPath(appendingPath(*shared, flavours[i].folder), md5Name(uri));
            if (auto stored = readShared(file, uri, source.info)) {
                QImage result = fitted(std::move(*stored), side);
                remember(cacheKey, result);
                return result;
            }
        }
    }

    // A file that had no preview is not tried again until it changes.
    const std::string failure = sharing ? failFile(*shared, path) : std::string();
    if (sharing && readShared(failure, uri, source.info)) return std::nullopt;

    const Flavour flavour = flavours[flavourFor(side)];
    const bool writes = sharing && side <= flavour.side;
    Made result = make(source, writes ? flavour.side : side, cancel);
    if (!result.picture) {
        if (sharing && result.failure == Failure::ofTheFile) {
            QImage none(1, 1, QImage::Format_ARGB32);
            none.fill(Qt::transparent);
            writeShared(failure, none, uri, source.info);
        }
        return std::nullopt;
    }
    made.fetch_add(1);
    if (writes) writeShared(sharedFile(*shared, path, side), *result.picture, uri, source.info);
    QImage preview = fitted(std::move(*result.picture), side);
    remember(cacheKey, preview);
    return preview;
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

void setSharedFolder(std::optional<std::string> folder) {
    std::lock_guard guard(cache().lock);
    cache().shared = folder ? std::optional<std::string>(cleanPath(*folder)) : std::nullopt;
}

std::optional<std::string> sharedFolder() {
    std::lock_guard guard(cache().lock);
    return cache().shared;
}

std::optional<std::string> liveSharedFolder(const std::string& home) {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] == '/') return appendingPath(cacheHome, "thumbnails");
    const char* homeVariable = std::getenv("HOME");
    const std::string base = homeVariable && homeVariable[0] == '/' ? homeVariable : home;
    if (base.empty() || base.front() != '/') return std::nullopt;
    return appendingPath(appendingPath(base, ".cache"), "thumbnails");
}

std::string fileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool safe = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || std::string_view("-_.~!$&'()*+,=:@/").find(c) != std::string_view::npos;
        if (safe) {
            uri += c;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xF];
        }
    }
    return uri;
}

std::string sharedFile(const std::string& folder, const std::string& path, int pixels) {
    return appendingPath(appendingPath(folder, flavours[flavourFor(pixels)].folder), md5Name(fileUri(path)));
}

std::string failFile(const std::string& folder, const std::string& path) {
    return appendingPath(appendingPath(appendingPath(folder, "fail"), failFolderName), md5Name(fileUri(path)));
}

Cancel imageAsync(const std::string& path, double size, QObject* context,
                  std::function<void(std::optional<QImage>)> done) {
    static std::atomic<int> order{0};
    Cancel cancel = std::make_shared<std::atomic<bool>>(false);
    Background::run(
        makerFor(path) == Maker::image ? imageMakers() : programMakers(), context,
        [path, size, cancel] {
            yieldToTheWindow();
            return image(path, size, cancel);
        },
        [done = std::move(done), cancel](std::optional<QImage> result) {
            if (!cancel->load()) done(std::move(result));
        },
        order.fetch_add(1) & 0x3fffffff);
    return cancel;
}

int madeCount() { return made.load(); }

void setPreviewProgram(std::optional<std::string> program) {
    std::lock_guard guard(cache().lock);
    cache().program = std::move(program);
}

std::string previewProgram() {
    {
        std::lock_guard guard(cache().lock);
        if (cache().program) return *cache().program;
    }
    // The app's own folder, never a search of PATH.
    const std::string self = platform::runningExecutable();
    return appendingPath(self.empty() ? std::string("/") : deletingLastComponent(self), previewProgramName);
}

void setProcessLimits(const ProcessLimits& limits) {
    std::lock_guard guard(cache().lock);
    cache().limits = limits;
}

ProcessLimits processLimits() {
    std::lock_guard guard(cache().lock);
    return cache().limits;
}

} // namespace brightnook::Thumbnails

#include "app/toolkit/look/Icons.h"

#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/FileKind.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/FileReads.h"
#include "core/platform/PropertyList.h"

#include <QBuffer>
#include <QCache>
#include <QFile>
#include <QFileIconProvider>
#include <QIconEngine>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace brightnook::Icons {

namespace {

QCache<QByteArray, QIcon>& cache() {
    static QCache<QByteArray, QIcon> icons(defaultCacheLimit);
    return icons;
}

std::set<QByteArray>& pending() {
    static std::set<QByteArray> paths;
    return paths;
}

std::atomic<int> reads{0};

// Bundle icons are read a few at a time, away from the GUI thread.
QThreadPool& readers() {
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    (void)once;
    return pool;
}

// A theme icon is shared by every path that shows it (the theme loads its
// pictures once), so it counts as one small picture; a bundle's own icon
// counts its pixels.
constexpr qint64 themeIconCost = 64 * 64 * 4;

qint64 costOf(const QImage& picture) { return std::max<qint64>(picture.sizeInBytes(), themeIconCost); }

// Without a desktop session no icon theme may be set, or one that holds no
// type icons: the types then come from a theme the app names.
void chooseTheme() {
    static const bool chosen = [] {
        const QString probe = QStringLiteral("text-x-generic");
        if (QIcon::hasThemeIcon(probe)) return true;
        // Some platforms (offscreen, minimal) search no folder at all: the
        // freedesktop.org places then.
        QStringList places = QIcon::themeSearchPaths();
        const QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
        QStringList bases{dataHome.isEmpty() ? home + QStringLiteral("/.local/share") : dataHome};
        QString dataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
        if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
        bases += dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString& base : bases)
            if (base.startsWith(QLatin1Char('/')) && !places.contains(base + QStringLiteral("/icons")))
                places.append(base + QStringLiteral("/icons"));
        QIcon::setThemeSearchPaths(places);
        if (QIcon::hasThemeIcon(probe)) return true;
        for (const char* name : {"Adwaita", "hicolor"}) {
            QIcon::setFallbackThemeName(QString::fromLatin1(name));
            if (QIcon::hasThemeIcon(probe)) return true;
        }
        for (const char* name : {"Adwaita", "hicolor"}) {
            QIcon::setThemeName(QString::fromLatin1(name));
            if (QIcon::hasThemeIcon(probe)) return true;
        }
        return false;
    }();
    (void)chosen;
}

QFileIconProvider& provider() {
    static QFileIconProvider shared;
    return shared;
}

QIcon themed(std::initializer_list<QString> names, QAbstractFileIconProvider::IconType last) {
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        QIcon found = QIcon::fromTheme(name);
        if (!found.isNull()) return found;
    }
    return provider().icon(last);
}

QIcon genericApplication() {
    static const QIcon shared =
        themed({QStringLiteral("application-x-executable"), QStringLiteral("application-x-generic")},
               QAbstractFileIconProvider::File);
    return shared;
}

// The theme's icon of a kind of file as a whole.
QString kindIconName(FileKind kind) {
    switch (kind) {
        case FileKind::video:
            return QStringLiteral("video-x-generic");
        case FileKind::audio:
            return QStringLiteral("audio-x-generic");
        case FileKind::image:
            return QStringLiteral("image-x-generic");
        case FileKind::archive:
            return QStringLiteral("package-x-generic");
        case FileKind::document:
            return QStringLiteral("x-office-document");
        case FileKind::app:
            return QStringLiteral("application-x-executable");
        case FileKind::code:
            return QStringLiteral("text-x-script");
        case FileKind::other:
            break;
    }
    return QStringLiteral("application-x-generic");
}

// The icon of a type, told by the name alone: the file's content is never
// read on the GUI thread. A name the type database does not know shows the
// icon of the kind the app counts it as (raw video streams, sample
// libraries), so that it looks like what its tag says it is.
QIcon typeIcon(const std::string& path, bool folder) {
    if (folder)
        return themed({QStringLiteral("folder"), QStringLiteral("inode-directory")}, QAbstractFileIconProvider::Folder);
    static const QMimeDatabase database;
    const QString name = QFile::decodeName(QByteArray::fromStdString(lastComponent(path)));
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.isDefault())
        return themed({kindIconName(FileKinds::of(path)), QStringLiteral("application-x-generic"),
                       QStringLiteral("text-x-generic")},
                      QAbstractFileIconProvider::File);
    return themed({type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic")},
                  QAbstractFileIconProvider::File);
}

bool endsWithApp(const std::string& path) {
    const std::string name = lastComponent(path);
    if (name.size() <= 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".app";
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string result = real;
    std::free(real);
    return result;
}

// A plain file name: no folder part, not "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

bool hasIcnsExtension(const std::string& name) {
    std::string extension(pathExtension(name));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == "icns";
}

// --- .icns files ----------------------------------------------------------------------
//
// An .icns file is "icns" and its whole length (big-endian, 32 bits), then
// entries of a four-letter type, the entry's length (its 8-byte header
// included) and its data. Qt's reader tells no picture's size before it has
// decoded it, so the entries are read here to choose the one that fits.

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
        std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
        std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
        std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

struct IcnsEntry {
    std::string type;
    std::size_t start = 0;  // the entry's header
    std::size_t length = 0; // header included
};

// The entries in file order; nothing when the file is cut short or its
// framing is damaged.
std::optional<std::vector<IcnsEntry>> icnsEntries(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 4, "icns") != 0) return std::nullopt;
    const std::size_t total = bigEndian32(bytes, 4);
    if (total < 8 || total > bytes.size()) return std::nullopt;
    std::vector<IcnsEntry> entries;
    for (std::size_t at = 8; at < total;) {
        if (total - at < 8) return std::nullopt;
        const std::size_t length = bigEndian32(bytes, at + 4);
        if (length < 8 || length > total - at) return std::nullopt;
        entries.push_back({bytes.substr(at, 4), at, length});
        at += length;
    }
    return entries;
}

// The masks that go with the 8-bit and 24-bit pictures of the oldest kinds.
bool isMaskType(const std::string& type) {
    return type == "s8mk" || type == "l8mk" || type == "h8mk" || type == "t8mk" || type == "ics#" || type == "ICN#" ||
        type == "ich#" || type == "icm#";
}

// The side in pixels of a picture entry, from its type; 0 for what is no picture.
int sideOfType(const std::string& type) {
    static const std::pair<const char*, int> sides[] = {
        {"icm4", 16},  {"icm8", 16},  {"ics4", 16},  {"ics8", 16},  {"is32", 16},  {"icp4", 16},
        {"ic04", 16},  {"icsb", 18},  {"sb24", 24},  {"ICON", 32},  {"icl4", 32},  {"icl8", 32},
        {"il32", 32},  {"icp5", 32},  {"ic05", 32},  {"ic11", 32},  {"icsB", 36},  {"ich4", 48},
        {"ich8", 48},  {"ih32", 48},  {"SB24", 48},  {"icp6", 64},  {"ic12", 64},  {"it32", 128},
        {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512}, {"ic10", 1024},
    };
    for (const auto& [name, side] : sides)
        if (type == name) return side;
    return 0;
}

// A picture entry's size: a PNG's own, else its type's.
QSize sizeOfEntry(const std::string& bytes, const IcnsEntry& entry) {
    static const std::string png("\x89PNG\r\n\x1a\n", 8);
    const std::size_t data = entry.start + 8, dataLength = entry.length - 8;
    if (dataLength >= 24 && bytes.compare(data, 8, png) == 0 && bytes.compare(data + 12, 4, "IHDR") == 0) {
        const std::uint32_t width = bigEndian32(bytes, data + 16), height = bigEndian32(bytes, data + 20);
        if (width > 0 && height > 0 && width <= 1u << 16 && height <= 1u << 16) return QSize(int(width), int(height));
        return {};
    }
    const int side = sideOfType(entry.type);
    return side > 0 ? QSize(side, side) : QSize();
}

// An .icns file of the one entry (with the masks of its size, which the
// oldest kinds keep apart), for Qt's reader to decode.
QByteArray oneEntryFile(const std::string& bytes, const std::vector<IcnsEntry>& entries, const IcnsEntry& chosen) {
    std::string body = bytes.substr(chosen.start, chosen.length);
    const int side = sideOfType(chosen.type);
    static const std::pair<const char*, int> masks[] = {{"s8mk", 16}, {"ics#", 16}, {"icm#", 16}, {"l8mk", 32},
                                                        {"ICN#", 32}, {"h8mk", 48}, {"ich#", 48}, {"t8mk", 128}};
    for (const IcnsEntry& entry : entries)
        for (const auto& [name, maskSide] : masks)
            if (entry.type == name && maskSide == side) body += bytes.substr(entry.start, entry.length);
    const std::uint32_t total = std::uint32_t(body.size() + 8);
    QByteArray file("icns");
    for (int shift = 24; shift >= 0; shift -= 8) file.append(char((total >> shift) & 0xFF));
    file.append(body.data(), qsizetype(body.size()));
    return file;
}

QImage decodeIcns(QByteArray data) {
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, "icns");
    return reader.canRead() ? reader.read() : QImage();
}

std::optional<QImage> readIcns(const std::string& bytes, int side) {
    const auto entries = icnsEntries(bytes);
    if (!entries) return std::nullopt;
    // The smallest picture at least `side` wide and high, else the largest;
    // the others after it in that order, should it not decode.
    struct Candidate {
        const IcnsEntry* entry;
        QSize size;
    };
    std::vector<Candidate> candidates;
    for (const IcnsEntry& entry : *entries) {
        if (isMaskType(entry.type)) continue;
        const QSize size = sizeOfEntry(bytes, entry);
        if (size.isValid()) candidates.push_back({&entry, size});
    }
    const auto covers = [side](QSize size) { return size.width() >= side && size.height() >= side; };
    const auto area = [](QSize size) { return qint64(size.width()) * size.height(); };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (covers(a.size) != covers(b.size)) return covers(a.size);
        return covers(a.size) ? area(a.size) < area(b.size) : area(a.size) > area(b.size);
    });
    QImage picture;
    for (const Candidate& candidate : candidates) {
        picture = decodeIcns(oneEntryFile(bytes, *entries, *candidate.entry));
        if (!picture.isNull()) break;
    }
    // Entries of kinds not known here: whatever Qt's reader takes first.
    if (picture.isNull()) picture = decodeIcns(QByteArray::fromStdString(bytes));
    if (picture.isNull()) return std::nullopt;
    if (picture.width() > side || picture.height() > side)
        picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Paints a bundle's own icon once it has arrived, the generic application
// icon until then.
class PendingIcon final : public QIconEngine {
public:
    explicit PendingIcon(QByteArray key) : key_(std::move(key)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        current().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return current().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return current().actualSize(size, mode, state);
    }
    QIconEngine* clone() const override { return new PendingIcon(key_); }
    QString key() const override { return QStringLiteral("brightnook-pending-bundle"); }

private:
    QIcon current() const {
        if (const QIcon* found = cache().object(key_)) return *found;
        return genericApplication();
    }

    QByteArray key_;
};

void startRead(const std::string& path, const QByteArray& key) {
    pending().insert(key);
    Background::run(
        readers(), &arrivals(),
        [path] {
            reads.fetch_add(1);
            return readBundleIcon(path);
        },
        [key](std::optional<QImage> picture) {
            pending().erase(key);
            const QIcon result = picture ? QIcon(QPixmap::fromImage(*picture)) : genericApplication();
            cache().insert(key, new QIcon(result), picture ? costOf(*picture) : themeIconCost);
            Q_EMIT arrivals().arrived(key);
        });
}

} // namespace

Arrivals& arrivals() {
    static Arrivals* const shared = new Arrivals;
    return *shared;
}

bool isBundle(const std::string& path) { return endsWithApp(path) && isFolder(path); }

std::optional<QImage> readBundleIcon(const std::string& bundle, int side) {
    const std::string root = resolved(bundle);
    if (root.empty()) return std::nullopt;
    const auto info = platform::readPropertyList(appendingPath(root, "Contents/Info.plist"));
    if (!info) return std::nullopt;
    std::vector<std::string> names;
    for (const char* key : {"CFBundleIconFile", "CFBundleIconName"}) {
        const std::optional<std::string> name = info->string(key);
        if (!name || !isPlainName(*name)) continue;
        if (!hasIcnsExtension(*name)) names.push_back(*name + ".icns");
        names.push_back(*name);
    }
    const std::string resources = appendingPath(root, "Contents/Resources");
    for (const std::string& name : names) {
        // Links may point within the bundle, never out of it.
        const std::string file = resolved(appendingPath(resources, name));
        if (file.empty() || !isInside(file, root)) continue;
        const auto bytes = platform::readRegularFile(file, maximumIconFileSize);
        if (!bytes || bytes->empty()) continue;
        if (auto picture = readIcns(*bytes, side)) return picture;
    }
    return std::nullopt;
}

QIcon icon(const std::string& path) {
    chooseTheme();
    const QByteArray key = QByteArray::fromStdString(path);
    if (const QIcon* found = cache().object(key)) return *found;
    const bool folder = isFolder(path);
    if (folder && endsWithApp(path)) {
        if (!pending().count(key)) startRead(path, key);
        return QIcon(new PendingIcon(key));
    }
    QIcon result = typeIcon(path, folder);
    if (result.isNull()) result = provider().icon(QAbstractFileIconProvider::File);
    cache().insert(key, new QIcon(result), themeIconCost);
    return result;
}

namespace {

QPixmap picture(const std::string& path, int side, double opacity) {
    QPixmap pixmap = icon(path).pixmap(side, side);
    if (opacity >= 1) return pixmap;
    QPixmap faded(pixmap.size());
    faded.setDevicePixelRatio(pixmap.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(opacity);
    painter.drawPixmap(0, 0, pixmap);
    painter.end();
    return faded;
}

} // namespace

void show(QLabel* label, const std::string& path, int side, double opacity) {
    static const char* const shownPath = "brightnookIconPath";
    static const char* const shownSide = "brightnookIconSide";
    static const char* const shownOpacity = "brightnookIconOpacity";
    const QByteArray key = QByteArray::fromStdString(path);
    if (!label->property(shownPath).isValid()) {
        // One connection per label, whatever it shows later.
        QObject::connect(&arrivals(), &Arrivals::arrived, label, [label](const QByteArray& arrived) {
            if (label->property(shownPath).toByteArray() != arrived) return;
            label->setPixmap(picture(arrived.toStdString(), label->property(shownSide).toInt(),
                                     label->property(shownOpacity).toDouble()));
        });
    }
    label->setProperty(shownPath, key);
    label->setProperty(shownSide, side);
    label->setProperty(shownOpacity, opacity);
    label->setPixmap(picture(path, side, opacity));
}

void setCacheLimit(qint64 bytes) { cache().setMaxCost(std::max<qint64>(0, bytes)); }

qint64 cachedBytes() { return cache().totalCost(); }

int cachedCount() { return int(cache().count()); }

int pendingCount() { return int(pending().size()); }

int bundleReads() { return reads.load(); }

} // namespace brightnook::Icons

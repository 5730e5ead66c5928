/*
 * Sorts file names into the eight coarse kinds, mostly by the lower-cased last extension, with a
 * few name and folder rules checked before it. FileKinds::of applies the folder rule for manual
 * pages and the rules for versioned shared libraries and numeric extensions, then looks the
 * extension up in a process-wide cache. On a miss it runs classify, which checks a fixed list of
 * audio extensions before asking Qt's MIME database by extension alone. The result is then stored
 * under the mutex. The rawValue, title, displayTitle and kindColour switches map each kind to its
 * stored name, display key and colour.
 */
#include "app/toolkit/model/FileKind.h"

#include "core/foundation/SystemPaths.h"

#include <QCoreApplication>
#include <QMimeDatabase>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace brightnook {
namespace {

// The mutex guards every read and write of `known`, which maps a lower-cased extension to its kind
// and only ever grows.
struct Cache {
    std::mutex lock;
    std::unordered_map<std::string, FileKind> known;
};

// The Cache is allocated once and never deleted, so it is not destroyed at program exit and calls
// made late in shutdown still find it.
Cache& cache() {
    static Cache* const shared = new Cache; // lives for the whole run
    return *shared;
}

// Sampler instruments, sample libraries, audio projects and open or lossless
// codecs that the MIME database does not know as audio.
const std::set<std::string, std::less<>>& audioLibraries() {
    // Looked up before the MIME database, so these extensions are audio even where the database
    // names another type.
    static const std::set<std::string, std::less<>> set{
        "ncw", "nki", "nkm", "nkx",  "nkc", "nkr", "nicnt", "nksn", "nkb", "exs", "sfz",  "sf2",  "sf3", "rex",
        "rx2", "wv",  "ape", "opus", "sxt", "kmp", "akp",   "akm",  "ksd", "ptx", "aup3", "flac", "ogg"};
    return set;
}

// The part of the last path component after its final dot, lower-cased (ASCII):
// empty when there is no dot or the name ends with it.
std::string extensionOf(std::string_view name) {
    // ".mp4" is an mp4 file here; a folder written with a trailing slash is still that folder.
    std::string extension(pathExtension(name, true));
    // Only A–Z are lowered; bytes of non-ASCII characters pass through unchanged, so "ÉXT" and
    // "éxt" stay distinct cache keys.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// The last component of a path, without trailing slashes.
std::string_view lastComponentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    // "a/b//" gives "b", a name with no slash is returned whole, and "/" (or "///", trimmed to
    // "/") stays "/" rather than becoming empty.
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

bool isNumber(std::string_view text) {
    // The empty string is not a number, so a name ending in a dot is not mistaken for a version.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "libz.so", "libz.so.1", "libz.so.1.2.13": ".so", then version numbers.
bool isVersionedSharedLibrary(std::string_view name) {
    for (;;) {
        const std::size_t dot = name.rfind('.');
        // A name starting with its only dot, such as ".so", is a hidden file, not a library.
        if (dot == std::string_view::npos || dot == 0) return false;
        const std::string_view last = name.substr(dot + 1);
        if (last == "so") return true;
        // Trace "libz.so.1.2": "2" and then "1" are numbers and are stripped, and "so" then
        // matches. "libz.so.x" fails at "x".
        if (!isNumber(last)) return false;
        name = name.substr(0, dot);
    }
}

// "man1" to "man9" and "mann", with an optional suffix ("man3pm", "man1x").
bool isManualFolder(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "man") return false;
    const char section = name[3];
    // The suffix is checked below in lower case only, so "man3P" fails while "man3p" passes; "man"
    // alone and "manx" fail here.
    if (!((section >= '1' && section <= '9') || section == 'n')) return false;
    return std::all_of(name.begin() + 4, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The type's own name and every type it inherits from.
QStringList lineage(const QMimeType& type) {
    QStringList names = type.allAncestors();
    names.prepend(type.name());
    return names;
}

bool anyIn(const QStringList& names, std::initializer_list<const char*> wanted) {
    for (const QString& name : names)
        for (const char* w : wanted)
            if (name == QLatin1String(w)) return true;
    return false;
}

bool anyStartsWith(const QStringList& names, const char* prefix) {
    for (const QString& name : names)
        if (name.startsWith(QLatin1String(prefix))) return true;
    return false;
}

bool anyContains(const QStringList& names, const char* part) {
    for (const QString& name : names)
        if (name.contains(QLatin1String(part))) return true;
    return false;
}

// Office and e-book formats are zip files inside; they count as what they
// hold, not as archives.
bool isZipContainerDocument(const QString& name) {
    return name.startsWith(QLatin1String("application/vnd.")) || name == QLatin1String("application/epub+zip");
}

FileKind classify(const std::string& extension) {
    // The file itself is never read: only the extension decides, through the fixed list or through
    // a dummy name "x.<extension>" matched by extension.
    if (audioLibraries().count(extension)) return FileKind::audio;

    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(
        QStringLiteral("x.") + QString::fromUtf8(extension.data(), qsizetype(extension.size())),
        QMimeDatabase::MatchExtension);
    // The default type means the database does not know the extension. It
    // knows neither installer packages of the other system nor app bundles,
    // whose own rules would otherwise never be reached, and older databases
    // know no raw video streams (a camera's or an encoder's bare output).
    if (!type.isValid() || type.isDefault()) {
        if (extension == "pkg" || extension == "mpkg") return FileKind::archive;
        if (extension == "app") return FileKind::app;
        if (extension == "h264" || extension == "264" || extension == "h265" || extension == "265" ||
            extension == "hevc" || extension == "m2v")
            return FileKind::video;
        return FileKind::other;
    }
    // Testing the whole lineage lets a subtype count as its parent: a type inheriting from a
    // video/ type is video even if its own name is not.
    const QStringList names = lineage(type);

    // Video, audio and image come before the archive checks, so a media type that also inherits a
    // container type keeps its media kind.
    if (anyStartsWith(names, "video/")) return FileKind::video;
    if (anyStartsWith(names, "audio/")) return FileKind::audio;
    if (anyStartsWith(names, "image/")) return FileKind::image;

    // Only the type's own name is compared here, so a type that merely inherits one of these is
    // decided by the narrower list below.
    const bool ownArchive = anyIn({type.name()},
                                  {"application/zip",
                                   "application/x-tar",
                                   "application/gzip",
                                   "application/x-bzip",
                                   "application/x-bzip2",
                                   "application/x-xz",
                                   "application/x-7z-compressed",
                                   "application/vnd.rar",
                                   "application/x-rar",
                                   "application/x-lzma",
                                   "application/zstd",
                                   "application/x-compress",
                                   "application/x-cpio",
                                   "application/x-lzip",
                                   "application/x-lz4",
                                   "application/x-archive",
                                   "application/x-arj",
                                   "application/x-lha",
                                   "application/x-stuffit",
                                   "application/x-compressed-tar",
                                   "application/x-apple-diskimage",
                                   "application/x-iso9660-image",
                                   "application/x-raw-disk-image",
                                   "application/x-cd-image",
                                   "application/vnd.debian.binary-package",
                                   "application/x-rpm"});
    // Types named application/vnd.… and EPUB are excluded even when they inherit zip, so an office
    // file falls through to the document rules.
    const bool inheritsArchive = !isZipContainerDocument(type.name()) &&
        anyIn(type.allAncestors(),
              {"application/zip", "application/x-tar", "application/gzip", "application/x-bzip", "application/x-bzip2",
               "application/x-xz", "application/x-7z-compressed", "application/vnd.rar", "application/x-cd-image",
               "application/x-raw-disk-image"});
    if (ownArchive || inheritsArchive) return FileKind::archive;
    // Repeated because a database that does know pkg may give it a type none of the archive rules
    // catch.
    if (extension == "pkg" || extension == "mpkg") return FileKind::archive; // installer packages

    // Shell scripts and JSON inherit the executable type too: an executable
    // is one that inherits it without being text.
    const bool executable = anyIn(names,
                                  {"application/x-executable", "application/x-sharedlib", "application/vnd.appimage",
                                   "application/x-ms-dos-executable"}) &&
        !anyIn(names, {"text/plain"});
    // The "app" extension is an app whatever type the database gives it, since this runs before
    // the code and document rules.
    if (extension == "app" || executable) return FileKind::app;

    const bool source = anyIn(names, {"text/x-csrc",    "text/x-chdr",        "text/x-c++src",      "text/x-c++hdr",
                                      "text/x-java",    "text/x-python",      "text/x-python3",     "text/x-go",
                                      "text/rust",      "text/x-rust",        "text/x-swift",       "text/x-kotlin",
                                      "text/x-objcsrc", "text/x-csharp",      "text/x-makefile",    "text/x-cmake",
                                      "text/x-ruby",    "application/x-ruby", "application/x-perl", "application/x-php",
                                      "text/x-sql",     "application/sql",    "text/css",           "text/x-scss",
                                      "text/x-lua",     "text/x-haskell",     "text/x-pascal"}) ||
        (anyStartsWith({type.name()}, "text/x-") &&
         (type.name().endsWith(QLatin1String("src")) || type.name().endsWith(QLatin1String("hdr"))));
    // Any type with "script" anywhere in its name or ancestry counts as code, as do JSON and XML.
    if (source || anyContains(names, "script") || anyIn(names, {"application/json"}) ||
        anyIn(names, {"application/xml", "text/xml"}))
        return FileKind::code;

    // Fonts are filed as documents, and the substring tests catch the many office types whose
    // names carry these words.
    if (anyIn(names,
              {"application/pdf", "text/plain", "application/rtf", "text/rtf", "application/epub+zip",
               "application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
               "application/vnd.ms-opentype"}) ||
        anyContains(names, "presentation") || anyContains(names, "spreadsheet") ||
        anyContains(names, "wordprocessing") || anyContains(names, "opendocument.text") ||
        anyStartsWith(names, "font/") || anyStartsWith(names, "application/x-font"))
        return FileKind::document;
    // Anything the database knows but no rule claims, plain binaries of unnamed types included,
    // ends here.
    return FileKind::other;
}

} // namespace

std::string_view rawValue(FileKind kind) {
    switch (kind) {
        case FileKind::video:
            return "video";
        case FileKind::audio:
            return "audio";
        case FileKind::image:
            return "image";
        case FileKind::archive:
            return "archive";
        case FileKind::document:
            return "document";
        case FileKind::app:
            return "app";
        case FileKind::code:
            return "code";
        case FileKind::other:
            return "other";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "other";
}

std::optional<FileKind> fileKindFromRawValue(std::string_view raw) {
    // A linear search over the eight kinds: every rawValue maps back to its kind, and any other
    // string, the empty one included, gives nullopt.
    for (FileKind kind : allFileKinds)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

// The returned literals are the source strings that displayTitle hands to translation under the
// "FileKind" context, so changing one loses its translations.
const char* title(FileKind kind) {
    switch (kind) {
        case FileKind::video:
            return "Video";
        case FileKind::audio:
            return "Audio";
        case FileKind::image:
            return "Images";
        case FileKind::archive:
            return "Archives";
        case FileKind::document:
            return "Documents";
        case FileKind::app:
            return "Apps";
        case FileKind::code:
            return "Code";
        case FileKind::other:
            return "Other";
    }
    return "Other";
}

QString displayTitle(FileKind kind) { return QCoreApplication::translate("FileKind", title(kind)); }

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
    // `other` and any out-of-range value share this grey.
    return QColor(0x9A, 0xA3, 0xB5);
}

namespace FileKinds {

// `folder`, when given, may be a full path, and only its last component is tested; when empty it
// is taken from `name`'s parent.
FileKind of(std::string_view name, std::string_view folder) {
    const std::string_view file = lastComponentOf(name);
    if (folder.empty()) {
        // Trace "share/man/man1/ls.1": the file is "ls.1", the last slash before it gives
        // "share/man/man1", and that gives "man1", a manual folder, so the result is document. A
        // lone leading slash ("/ls.1") gives no folder.
        const std::size_t slash = name.substr(0, std::size_t(file.data() - name.data())).rfind('/');
        if (slash != std::string_view::npos && slash > 0) folder = lastComponentOf(name.substr(0, slash));
    } else {
        folder = lastComponentOf(folder);
    }
    if (isManualFolder(folder)) return FileKind::document;

    std::string extension = extensionOf(file);
    // "libz.so.1" would otherwise end in the number "1" and be filed as other; it is treated as
    // "so" instead.
    if (isVersionedSharedLibrary(file))
        extension = "so";
    else if (isNumber(extension))
        return FileKind::other;
    // Names with no extension never reach the cache, so cachedCount ignores them, as it ignores
    // numeric extensions.
    if (extension.empty()) return FileKind::other;
    Cache& shared = cache();
    {
        std::lock_guard guard(shared.lock);
        const auto found = shared.known.find(extension);
        if (found != shared.known.end()) return found->second;
    }
    // Never ask the database under the lock: a slow lookup must not stall others.
    const FileKind kind = classify(extension);
    std::lock_guard guard(shared.lock);
    shared.known.emplace(extension, kind);
    return kind;
}

// Counts distinct extensions classified so far, including those answered by the fixed lists.
std::size_t cachedCount() {
    Cache& shared = cache();
    std::lock_guard guard(shared.lock);
    return shared.known.size();
}

} // namespace FileKinds
} // namespace brightnook

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Thumbnails.h"
#include "core/platform/Process.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/Polling.h"
#include "tests/support/PreviewProgram.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

TEST(Thumbnails, KeysDropTheFractionOfTheSize) {
    EXPECT_EQ(Thumbnails::key("/tmp/a.png", 64.0), QStringLiteral("/tmp/a.png#64"));
    EXPECT_EQ(Thumbnails::key("/tmp/a.png", 64.7), Thumbnails::key("/tmp/a.png", 64));
    EXPECT_NE(Thumbnails::key("/tmp/a.png", 65), Thumbnails::key("/tmp/a.png", 64));
}

TEST(Thumbnails, PreviewsFitTwiceTheSizeAndFailuresAreNotKept) {
    test::TempDir temp;
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString(temp / "wide.png")));
    const auto preview = Thumbnails::image(temp / "wide.png", 64.3);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->size(), QSize(128, 32)); // 2 × 64 on the long side, proportions kept

    // Not an image yet: nothing is remembered, so the next call tries again.
    test::writeFile(temp / "late.png", "not yet");
    EXPECT_FALSE(Thumbnails::image(temp / "late.png", 32).has_value());
    ASSERT_TRUE(wide.save(QString::fromStdString(temp / "late.png")));
    EXPECT_TRUE(Thumbnails::image(temp / "late.png", 32).has_value());

    // A FIFO answers at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((temp / "pipe.png").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Thumbnails::image(temp / "pipe.png", 32).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(Thumbnails::image(temp / "missing.png", 32).has_value());
}

TEST(Thumbnails, NamesThatAreNotUtf8KeepTheirOwnPreviews) {
    // Both names decode to the same text; the previews must still not mix.
    test::TempDir temp;
    const std::string red = temp / "a\xff.png", blue = temp / "a\xfe.png";
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QFile::decodeName(QByteArray::fromStdString(temp / "red.png"))));
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QFile::decodeName(QByteArray::fromStdString(temp / "blue.png"))));
    ASSERT_EQ(::rename((temp / "red.png").c_str(), red.c_str()), 0);
    ASSERT_EQ(::rename((temp / "blue.png").c_str(), blue.c_str()), 0);
    const auto first = Thumbnails::image(red, 16), second = Thumbnails::image(blue, 16);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(second->pixelColor(5, 5), QColor(Qt::blue));
}

TEST(Thumbnails, AsyncPreviewArrivesOnTheGuiThread) {
    test::TempDir temp;
    QImage square(50, 50, QImage::Format_RGB32);
    square.fill(Qt::green);
    ASSERT_TRUE(square.save(QString::fromStdString(temp / "square.png")));
    QObject context;
    std::optional<QImage> arrived;
    bool called = false;
    Thumbnails::imageAsync(temp / "square.png", 64, &context, [&](std::optional<QImage> image) {
        called = true;
        arrived = std::move(image);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return called; }, 30000));
    ASSERT_TRUE(called);
    ASSERT_TRUE(arrived.has_value());
    EXPECT_EQ(arrived->size(), QSize(50, 50)); // small images are not blown up
}

TEST(Icons, OneIconPerPathAlsoForMissingPaths) {
    const QIcon missing = Icons::icon("/nonexistent/file.txt");
    EXPECT_EQ(Icons::icon("/nonexistent/file.txt").cacheKey(), missing.cacheKey());
    EXPECT_FALSE(Icons::icon("/").isNull());
}

// A folder whose name is no text in the locale still looks like a folder.
TEST(Icons, ANameThatIsNoTextKeepsTheIconOfItsKind) {
    test::TempDir temp;
    const std::string plain = temp / "Plain.app", odd = temp / "Caf\xE9.app", file = temp / "Caf\xE9.txt";
    test::makeFolders(plain);
    test::makeFolders(odd);
    test::writeFile(file, "x");
    const auto picture = [](const std::string& path) { return Icons::icon(path).pixmap(32, 32).toImage(); };
    EXPECT_EQ(picture(odd), picture(plain));
    EXPECT_NE(picture(odd), picture(file));
}

// Nothing evicts pictures for us: both caches keep a bounded number of bytes.
TEST(PictureCaches, StayWithinTheirByteBound) {
    test::TempDir temp;
    QImage square(200, 200, QImage::Format_ARGB32);
    square.fill(Qt::red);
    const qint64 each = 200 * 200 * 4; // a preview of 100 fits 200 × 200 pixels
    const qint64 limit = Thumbnails::cacheLimit();
    Thumbnails::setCacheLimit(3 * each);
    for (int i = 0; i < 8; ++i) {
        const std::string path = temp / ("s" + std::to_string(i) + ".png");
        ASSERT_TRUE(square.save(QString::fromStdString(path)));
        ASSERT_TRUE(Thumbnails::image(path, 100).has_value());
        EXPECT_LE(Thumbnails::cachedBytes(), 3 * each);
    }
    EXPECT_GE(Thumbnails::cachedBytes(), 2 * each);
    // The newest stays; an evicted one comes back from the disk on demand.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(temp / "s7.png")));
    EXPECT_TRUE(Thumbnails::image(temp / "s7.png", 100).has_value());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(temp / "s0.png")));
    EXPECT_FALSE(Thumbnails::image(temp / "s0.png", 100).has_value());
    Thumbnails::setCacheLimit(limit);
    EXPECT_EQ(Thumbnails::cacheLimit(), Thumbnails::defaultCacheLimit);

    Icons::setCacheLimit(4 * 64 * 64 * 4);
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(Icons::icon(temp / ("f" + std::to_string(i) + ".txt")).isNull());
        EXPECT_LE(Icons::cachedBytes(), 4 * 64 * 64 * 4);
    }
    EXPECT_GE(Icons::cachedCount(), 1);
    EXPECT_LE(Icons::cachedCount(), 4);
    Icons::setCacheLimit(Icons::defaultCacheLimit);
}

} // namespace
} // namespace brightnook

namespace brightnook {
namespace {

// Sets the shared thumbnail folder for one test and takes it away after.
class SharedFolder final {
public:
    explicit SharedFolder(const std::string& folder) { Thumbnails::setSharedFolder(folder); }
    ~SharedFolder() { Thumbnails::setSharedFolder(std::nullopt); }
};

bool near(const QColor& seen, const QColor& colour) {
    return std::abs(seen.red() - colour.red()) < 40 && std::abs(seen.green() - colour.green()) < 40 &&
        std::abs(seen.blue() - colour.blue()) < 40;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(test::qpath(folder)).entryList(QDir::Files | QDir::Hidden))
        names.push_back(name.toStdString());
    return names;
}

TEST(SharedThumbnails, UrisAndNamesFollowTheDesktop) {
    // The example of the freedesktop.org standard.
    EXPECT_EQ(Thumbnails::sharedFile("/c", "/home/jens/photos/me.png", 128),
              "/c/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
    EXPECT_EQ(Thumbnails::sharedFile("/c", "/a.png", 129).substr(0, 9), "/c/large/");
    EXPECT_EQ(Thumbnails::sharedFile("/c", "/a.png", 512).substr(0, 11), "/c/x-large/");
    EXPECT_EQ(Thumbnails::sharedFile("/c", "/a.png", 5000).substr(0, 12), "/c/xx-large/");
    // As GLib writes it: the path's safe characters stay, the rest is escaped.
    EXPECT_EQ(Thumbnails::fileUri("/tmp/a b;c$&+,=:@!*()~'\"#%<>?[]^`{|}\\\xC3\xA9\xFF"),
              "file:///tmp/a%20b%3Bc$&+,=:@!*()~'%22%23%25%3C%3E%3F%5B%5D%5E%60%7B%7C%7D%5C%C3%A9%FF");
}

// Writes a stored preview of `colour` for `path` as another program would.
void storeShared(const std::string& folder, const std::string& path, const QColor& colour, long long mtime,
                 long long size) {
    const std::string file = Thumbnails::sharedFile(folder, path, 128);
    test::makeFolders(file.substr(0, file.rfind('/')));
    QImage stored(128, 96, QImage::Format_RGB32);
    stored.fill(colour);
    stored.setText(QStringLiteral("Thumb::URI"), QString::fromStdString(Thumbnails::fileUri(path)));
    stored.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    stored.setText(QStringLiteral("Thumb::Size"), QString::number(size));
    ASSERT_TRUE(stored.save(test::qpath(file), "PNG"));
}

TEST(SharedThumbnails, AStoredPreviewCountsWhileTimeAndSizeMatch) {
    test::TempDir temp;
    SharedFolder shared(temp / "thumbnails");
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::red);
    struct Case {
        const char* what;
        long long mtimeShift, sizeShift;
        bool stored;
    };
    const Case cases[] = {
        {"valid", 0, 0, true},
        {"stale by time", -1, 0, false},
        {"stale by size", 0, 7, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = temp / ("photo" + std::to_string(index++) + ".png");
        ASSERT_TRUE(photo.save(test::qpath(path)));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        storeShared(temp / "thumbnails", path, Qt::green, info.st_mtim.tv_sec + c.mtimeShift,
                    info.st_size + c.sizeShift);
        const int madeBefore = Thumbnails::madeCount();
        const auto preview = Thumbnails::image(path, 32);
        ASSERT_TRUE(preview.has_value()) << c.what;
        EXPECT_EQ(std::max(preview->width(), preview->height()), 64) << c.what;
        EXPECT_TRUE(near(preview->pixelColor(10, 10), c.stored ? QColor(Qt::green) : QColor(Qt::red))) << c.what;
        EXPECT_EQ(Thumbnails::madeCount() - madeBefore, c.stored ? 0 : 1) << c.what;
        // A stale entry is replaced by the one made here, valid for the file as it is now.
        QImage entry(test::qpath(Thumbnails::sharedFile(temp / "thumbnails", path, 64)));
        ASSERT_FALSE(entry.isNull()) << c.what;
        EXPECT_EQ(entry.text(QStringLiteral("Thumb::MTime")).toLongLong(),
                  info.st_mtim.tv_sec + (c.stored ? c.mtimeShift : 0))
            << c.what;
        EXPECT_EQ(entry.text(QStringLiteral("Thumb::Size")).toLongLong(), info.st_size) << c.what;
        EXPECT_TRUE(near(entry.pixelColor(10, 10), c.stored ? QColor(Qt::green) : QColor(Qt::red))) << c.what;
    }
}

TEST(SharedThumbnails, PreviewsMadeHereAreWrittenBackByTheRules) {
    test::TempDir temp;
    const std::string folder = temp / "cache/thumbnails";
    SharedFolder shared(folder);
    QImage photo(1000, 500, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    ASSERT_TRUE(photo.save(test::qpath(temp / "wide.png")));
    // A small preview reads and writes the 128-pixel size, and is made from it.
    const auto small = Thumbnails::image(temp / "wide.png", 30);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->size(), QSize(60, 30));
    const std::string file = Thumbnails::sharedFile(folder, temp / "wide.png", 60);
    const QImage entry(test::qpath(file));
    EXPECT_EQ(entry.size(), QSize(128, 64));
    EXPECT_EQ(entry.text(QStringLiteral("Thumb::URI")).toStdString(), Thumbnails::fileUri(temp / "wide.png"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder + "/normal").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Only the finished file is left, under its own name.
    EXPECT_EQ(filesIn(folder + "/normal").size(), 1u);
    // A larger preview goes to the larger size's folder.
    ASSERT_TRUE(Thumbnails::image(temp / "wide.png", 100).has_value());
    EXPECT_TRUE(test::exists(Thumbnails::sharedFile(folder, temp / "wide.png", 200)));

    // Nothing is written for what has no preview, nor for the cache's own files.
    test::writeFile(temp / "broken.png", "not a picture");
    EXPECT_FALSE(Thumbnails::image(temp / "broken.png", 30).has_value());
    ASSERT_TRUE(photo.save(test::qpath(folder + "/normal/inside.png")));
    EXPECT_TRUE(Thumbnails::image(folder + "/normal/inside.png", 30).has_value());
    EXPECT_EQ(filesIn(folder + "/normal").size(), 2u); // wide's entry and inside.png itself

    // Without a shared folder nothing is read or written there.
    Thumbnails::setSharedFolder(std::nullopt);
    ASSERT_TRUE(photo.save(test::qpath(temp / "alone.png")));
    EXPECT_TRUE(Thumbnails::image(temp / "alone.png", 30).has_value());
    EXPECT_FALSE(test::exists(Thumbnails::sharedFile(folder, temp / "alone.png", 60)));
}

// One chunk of a PNG file: its type and data.
struct PngChunk {
    std::string type;
    std::string data;
};

std::vector<PngChunk> pngChunks(const std::string& bytes) {
    std::vector<PngChunk> chunks;
    const auto u32 = [&bytes](std::size_t at) {
        return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
            std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
            std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
            std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
    };
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t length = u32(at);
        if (at + 12 + length > bytes.size()) break;
        chunks.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// A preview written to the shared cache is one that GLib (and so the file
// manager) takes as valid: 8-bit RGBA, its keys in plain tEXt chunks, also
// for the long paths that Qt's writer would compress.
TEST(SharedThumbnails, StoredPreviewsAreValidForTheDesktop) {
    test::TempDir temp;
    const std::string cacheHome = temp / "cache";
    SharedFolder shared(cacheHome + "/thumbnails");
    const std::string folder = temp / "a folder with a rather long name, as real ones have";
    test::makeFolders(folder);
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::red);
    ASSERT_TRUE(photo.save(test::qpath(folder + "/photo.png")));
    ASSERT_TRUE(test::writeVideo(folder + "/clip.avi", 320, 240, 2, 24, Qt::red, Qt::blue));
    const std::string gio = test::findTool("gio"), env = test::findTool("env");
    for (const char* name : {"photo.png", "clip.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        ASSERT_GE(Thumbnails::fileUri(path).size(), 40u);
        ASSERT_TRUE(Thumbnails::image(path, 64).has_value());
        const std::string file = Thumbnails::sharedFile(cacheHome + "/thumbnails", path, 128);
        const std::vector<PngChunk> chunks = pngChunks(test::readFile(file));
        ASSERT_FALSE(chunks.empty());
        ASSERT_EQ(chunks.front().type, "IHDR");
        ASSERT_EQ(chunks.front().data.size(), 13u);
        EXPECT_EQ(int(chunks.front().data[8]), 8) << "bit depth";
        EXPECT_EQ(int(chunks.front().data[9]), 6) << "colour type: RGBA";
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        std::map<std::string, std::string> texts;
        for (const PngChunk& chunk : chunks) {
            EXPECT_NE(chunk.type, "zTXt");
            EXPECT_NE(chunk.type, "iTXt");
            if (chunk.type != "tEXt") continue;
            const std::size_t nul = chunk.data.find('\0');
            ASSERT_NE(nul, std::string::npos);
            texts[chunk.data.substr(0, nul)] = chunk.data.substr(nul + 1);
        }
        EXPECT_EQ(texts["Thumb::URI"], Thumbnails::fileUri(path));
        EXPECT_EQ(texts["Thumb::MTime"], std::to_string(info.st_mtim.tv_sec));
        EXPECT_EQ(texts["Thumb::Size"], std::to_string(info.st_size));
        // Read back as the app reads it.
        EXPECT_FALSE(QImage(test::qpath(file)).isNull());
        // And as GLib reads it, where GLib's tools are at hand.
        if (gio.empty() || env.empty()) continue;
        const auto answer = platform::runProcess(
            env, {"XDG_CACHE_HOME=" + cacheHome, "GIO_USE_VFS=local", gio, "info", "-a", "thumbnail::*", path});
        ASSERT_EQ(answer.exitCode, 0) << answer.errorOutput;
        EXPECT_NE(answer.output.find("thumbnail::is-valid: TRUE"), std::string::npos) << answer.output;
    }
}

TEST(Thumbnails, PdfDocumentsShowTheirFirstPage) {
    test::TempDir temp;
    ASSERT_TRUE(test::writePdf(temp / "letter.pdf", QColor(220, 40, 40)));
    const auto preview = Thumbnails::image(temp / "letter.pdf", 64);
    ASSERT_TRUE(preview.has_value());
    // A6 is taller than wide: 128 pixels high, fitted.
    EXPECT_EQ(preview->height(), 128);
    EXPECT_LT(preview->width(), 128);
    EXPECT_TRUE(near(preview->pixelColor(preview->width() / 2, 10), QColor(220, 40, 40)));
    EXPECT_TRUE(near(preview->pixelColor(4, preview->height() - 4), QColor(Qt::white)));

    // Damaged, encrypted, empty: no preview.
    const std::string bytes = test::readFile(temp / "letter.pdf");
    test::writeFile(temp / "cut.pdf", bytes.substr(0, bytes.size() / 3));
    test::writeFile(temp / "empty.pdf", "");
    std::string locked = bytes;
    const std::size_t trailer = locked.rfind("trailer");
    ASSERT_NE(trailer, std::string::npos);
    const std::size_t open = locked.find("<<", trailer);
    locked.insert(open + 2,
                  "\n/Encrypt << /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'A') + "> /U <" +
                      std::string(64, 'B') +
                      "> >>\n/ID [<00112233445566778899AABBCCDDEEFF> "
                      "<00112233445566778899AABBCCDDEEFF>]");
    test::writeFile(temp / "locked.pdf", locked);
    for (const char* name : {"cut.pdf", "empty.pdf", "locked.pdf"})
        EXPECT_FALSE(Thumbnails::image(temp / name, 64).has_value()) << name;
}

TEST(Thumbnails, VideosShowAFrameALittleWayIn) {
    test::TempDir temp;
    ASSERT_TRUE(test::writeVideo(temp / "clip.avi", 320, 240, 2, 24, Qt::red, Qt::blue));
    const auto preview = Thumbnails::image(temp / "clip.avi", 64);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->size(), QSize(128, 96));
    // Not the first frame.
    EXPECT_TRUE(near(preview->pixelColor(64, 48), QColor(Qt::blue)))
        << preview->pixelColor(64, 48).name().toStdString();
    // A small video is not blown up.
    ASSERT_TRUE(test::writeVideo(temp / "small.avi", 64, 48, 2, 24, Qt::red, Qt::green));
    const auto small = Thumbnails::image(temp / "small.avi", 64);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->size(), QSize(64, 48));

    test::writeFile(temp / "noise.mp4", std::string(4096, '\x5A'));
    EXPECT_FALSE(Thumbnails::image(temp / "noise.mp4", 64).has_value());
    test::writeFile(temp / "empty.mkv", "");
    EXPECT_FALSE(Thumbnails::image(temp / "empty.mkv", 64).has_value());
    ASSERT_EQ(::mkfifo((temp / "pipe.avi").c_str(), 0600), 0);
    EXPECT_FALSE(Thumbnails::image(temp / "pipe.avi", 64).has_value());
}

// A "video" that is a playlist or a list of other files opens none of them:
// a preview shows the file asked about, never one beside it.
TEST(Thumbnails, AVideoNeverOpensOtherFiles) {
    test::TempDir temp;
    const std::string clip = temp / "clip.avi";
    ASSERT_TRUE(test::writeVideo(clip, 320, 240, 2, 24, Qt::red, Qt::blue));
    ASSERT_TRUE(Thumbnails::image(clip, 64).has_value());
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"playlist.mp4",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:12\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:12.0,\n" + clip +
             "\n#EXT-X-ENDLIST\n"},
        {"playlist.m3u8",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:12\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:12.0,\n" + clip +
             "\n#EXT-X-ENDLIST\n"},
        {"list.mkv", "ffconcat version 1.0\nfile '" + clip + "'\n"},
        {"list.ts", "ffconcat version 1.0\nfile clip.avi\n"},
    };
    for (const Case& c : cases) {
        test::writeFile(temp / c.name, c.text);
        if (Thumbnails::makerFor(temp / c.name) != Thumbnails::Maker::video) continue;
        EXPECT_FALSE(Thumbnails::image(temp / c.name, 64).has_value()) << c.name;
    }
}

// What this process holds in memory: now, and the most since the peak was
// last reset (where the kernel lets it be reset), in bytes.
struct Memory {
    long long resident = 0, peak = 0;
};

Memory memoryNow() {
    Memory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &kilobytes) == 1) memory.resident = kilobytes << 10;
        if (std::sscanf(line.c_str(), "VmHWM: %lld kB", &kilobytes) == 1) memory.peak = kilobytes << 10;
    }
    return memory;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// The preview of a large video costs the app no more than the preview: the
// frames are decoded elsewhere, and neither what the app holds after it nor
// the most it held meanwhile grows by more than a few megabytes.
TEST(Thumbnails, ALargeVideoLeavesTheAppsMemoryAlone) {
    test::TempDir temp;
    ASSERT_TRUE(test::writeVideo(temp / "small.avi", 320, 180, 2, 24, Qt::red, Qt::blue));
    ASSERT_TRUE(test::writeVideo(temp / "large.avi", 3840, 2160, 2, 24, Qt::red, Qt::blue));
    // What any first preview costs once (libraries, threads) is not counted.
    ASSERT_TRUE(Thumbnails::image(temp / "small.avi", 64).has_value());
    const Memory before = memoryNow();
    const bool peakReset = resetPeak();
    const auto preview = Thumbnails::image(temp / "large.avi", 64);
    const Memory after = memoryNow();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->size(), QSize(128, 72));
    constexpr long long allowance = 16LL << 20;
    EXPECT_LT(after.resident - before.resident, allowance)
        << "before " << (before.resident >> 20) << " MB, after " << (after.resident >> 20) << " MB";
    if (peakReset) {
        EXPECT_LT(after.peak - before.resident, allowance)
            << "before " << (before.resident >> 20) << " MB, peak " << (after.peak >> 20) << " MB";
    }
}

TEST(Thumbnails, CancelledRequestsMakeNothing) {
    test::TempDir temp;
    SharedFolder shared(temp / "thumbnails");
    ASSERT_TRUE(test::writePdf(temp / "late.pdf", Qt::green));
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const int madeBefore = Thumbnails::madeCount();
    EXPECT_FALSE(Thumbnails::image(temp / "late.pdf", 64, cancel).has_value());
    EXPECT_EQ(Thumbnails::madeCount(), madeBefore);
    EXPECT_FALSE(test::exists(Thumbnails::sharedFile(temp / "thumbnails", temp / "late.pdf", 128)));

    // An answer cancelled before it arrives is not delivered.
    QObject context;
    bool first = false, second = false;
    const Thumbnails::Cancel request =
        Thumbnails::imageAsync(temp / "late.pdf", 40, &context, [&](std::optional<QImage>) { first = true; });
    request->store(true);
    Thumbnails::imageAsync(temp / "late.pdf", 41, &context, [&](std::optional<QImage> image) {
        second = true;
        EXPECT_TRUE(image.has_value());
    });
    ASSERT_TRUE(test::waitUntil([&] { return second; }));
    EXPECT_FALSE(first);
}

} // namespace
} // namespace brightnook

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Thumbnails.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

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

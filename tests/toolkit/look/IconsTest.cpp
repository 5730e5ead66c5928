#include "app/toolkit/look/Icons.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/Polling.h"
#include "tests/support/TestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

QImage picture(const QIcon& icon, int side = 64) { return icon.pixmap(side, side).toImage(); }

// Whether `image` is mostly `colour` near its top-left corner (away from the white dot).
bool showsColour(const QImage& image, const QColor& colour) {
    if (image.isNull()) return false;
    const QColor seen = image.pixelColor(image.width() / 8, image.height() / 8);
    return std::abs(seen.red() - colour.red()) < 24 && std::abs(seen.green() - colour.green()) < 24 &&
        std::abs(seen.blue() - colour.blue()) < 24;
}

std::string entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

TEST(BundleIcons, TheFileTheInfoPlistNamesIsRead) {
    test::TempDir temp;
    const QByteArray red = test::icnsBytes(test::iconPicture(256, QColor(200, 30, 30)));
    ASSERT_FALSE(red.isEmpty()) << "Qt's ICNS writer is missing (qt6-image-formats-plugins)";
    test::writeFile(temp / "Resources/Shared.icns", red.toStdString());
    struct Case {
        const char* what;
        std::string entries;
        std::vector<std::pair<std::string, QByteArray>> resources;
    };
    const std::vector<Case> cases = {
        {"named without the extension", entry("CFBundleIconFile", "AppIcon"), {{"AppIcon.icns", red}}},
        {"named with the extension", entry("CFBundleIconFile", "AppIcon.icns"), {{"AppIcon.icns", red}}},
        {"named by CFBundleIconName", entry("CFBundleIconName", "Named"), {{"Named.icns", red}}},
        {"a file name without .icns", entry("CFBundleIconFile", "Plain"), {{"Plain", red}}},
        {"a missing file, then a named one",
         entry("CFBundleIconFile", "Gone") + entry("CFBundleIconName", "Named"),
         {{"Named.icns", red}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string bundle =
            test::makeBundle(temp.path(), "Good" + std::to_string(i), cases[i].entries, cases[i].resources);
        const auto read = Icons::readBundleIcon(bundle);
        ASSERT_TRUE(read.has_value()) << cases[i].what;
        EXPECT_LE(std::max(read->width(), read->height()), Icons::bundleIconSide) << cases[i].what;
        EXPECT_GE(read->width(), 64) << cases[i].what;
        EXPECT_TRUE(showsColour(*read, QColor(200, 30, 30))) << cases[i].what;
    }
    // A link that stays inside the bundle is followed.
    const std::string linked =
        test::makeBundle(temp.path(), "Linked", entry("CFBundleIconFile", "AppIcon"), {{"Real.icns", red}});
    ASSERT_EQ(::symlink("Real.icns", (linked + "/Contents/Resources/AppIcon.icns").c_str()), 0);
    EXPECT_TRUE(Icons::readBundleIcon(linked).has_value());
}

// Icon files hold the same picture at several sizes, often smallest first:
// the one that best fits the 128-pixel side is shown, whatever its place.
TEST(BundleIcons, TheEntryThatBestFitsIsChosen) {
    test::TempDir temp;
    // Each size in a colour of its own, to tell which entry was read.
    const auto colourOf = [](int side) {
        switch (side) {
            case 16:
                return QColor(200, 30, 30);
            case 32:
                return QColor(30, 200, 30);
            case 64:
                return QColor(30, 30, 200);
            case 128:
                return QColor(200, 200, 30);
            case 256:
                return QColor(30, 200, 200);
            case 512:
                return QColor(200, 30, 200);
        }
        return QColor(120, 120, 120);
    };
    struct Case {
        const char* what;
        std::vector<int> sides;
        int chosen; // the side of the entry shown
    };
    const std::vector<Case> cases = {
        {"16, 32, 64, 128 and 256", {16, 32, 64, 128, 256}, 128},
        {"32 and 128", {32, 128}, 128},
        {"largest first", {256, 128, 64, 32, 16}, 128},
        {"only larger ones", {1024, 512, 256}, 256},
        {"only smaller ones", {16, 64, 32}, 64},
        {"one entry", {16}, 16},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<QImage> pictures;
        for (const int side : c.sides) pictures.push_back(test::iconPicture(side, colourOf(side)));
        const QByteArray bytes = test::icnsBytes(pictures);
        ASSERT_FALSE(bytes.isEmpty()) << c.what;
        const std::string bundle = test::makeBundle(temp.path(), "Sizes" + std::to_string(i),
                                                    entry("CFBundleIconFile", "AppIcon"), {{"AppIcon.icns", bytes}});
        const auto read = Icons::readBundleIcon(bundle);
        ASSERT_TRUE(read.has_value()) << c.what;
        EXPECT_EQ(read->size(),
                  QSize(std::min(c.chosen, Icons::bundleIconSide), std::min(c.chosen, Icons::bundleIconSide)))
            << c.what;
        EXPECT_TRUE(showsColour(*read, colourOf(c.chosen)))
            << c.what << ": shows " << read->pixelColor(read->width() / 8, read->height() / 8).name().toStdString();
    }
}

TEST(BundleIcons, BundlesWithoutAReadableIconHaveNone) {
    test::TempDir temp;
    const QByteArray red = test::icnsBytes(test::iconPicture(128, QColor(200, 30, 30)));
    ASSERT_FALSE(red.isEmpty());
    test::writeFile(temp / "outside/Stolen.icns", red.toStdString());
    QByteArray damaged = red.left(red.size() / 2);
    damaged[20] = char(0x7F);
    QByteArray oversized = red;
    oversized.append(QByteArray(int(Icons::maximumIconFileSize), '\0'));
    struct Case {
        const char* what;
        std::string entries;
        std::vector<std::pair<std::string, QByteArray>> resources;
        std::function<void(const std::string& resources)> prepare;
    };
    const std::vector<Case> cases = {
        {"none named", "", {{"AppIcon.icns", red}}, {}},
        {"named but missing", entry("CFBundleIconFile", "AppIcon"), {}, {}},
        {"damaged", entry("CFBundleIconFile", "AppIcon"), {{"AppIcon.icns", damaged}}, {}},
        {"not an icon at all", entry("CFBundleIconFile", "AppIcon"), {{"AppIcon.icns", "just text"}}, {}},
        {"empty", entry("CFBundleIconFile", "AppIcon"), {{"AppIcon.icns", QByteArray()}}, {}},
        {"oversized", entry("CFBundleIconFile", "AppIcon"), {{"AppIcon.icns", oversized}}, {}},
        {"a link out of the bundle",
         entry("CFBundleIconFile", "AppIcon"),
         {},
         [&](const std::string& resources) {
             ASSERT_EQ(::symlink((temp / "outside/Stolen.icns").c_str(), (resources + "/AppIcon.icns").c_str()), 0);
         }},
        {"a name that climbs out", entry("CFBundleIconFile", "../../../outside/Stolen.icns"), {}, {}},
        {"a FIFO",
         entry("CFBundleIconFile", "AppIcon"),
         {},
         [](const std::string& resources) { ASSERT_EQ(::mkfifo((resources + "/AppIcon.icns").c_str(), 0600), 0); }},
        {"a folder",
         entry("CFBundleIconFile", "AppIcon"),
         {},
         [](const std::string& resources) { test::makeFolders(resources + "/AppIcon.icns"); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string bundle =
            test::makeBundle(temp.path(), "Broken" + std::to_string(i), cases[i].entries, cases[i].resources);
        if (cases[i].prepare) cases[i].prepare(bundle + "/Contents/Resources");
        EXPECT_FALSE(Icons::readBundleIcon(bundle).has_value()) << cases[i].what;
    }
    test::makeFolders(temp / "Bare.app");
    EXPECT_FALSE(Icons::readBundleIcon(temp / "Bare.app").has_value()) << "no Info.plist";
}

// A bundle shows the generic application icon until its own icon has been
// read off the GUI thread, then its own; one read per path.
TEST(BundleIcons, ArriveLaterAndAreReadOncePerPath) {
    test::TempDir temp;
    const QColor green(30, 180, 60);
    const std::string good = test::makeBundle(temp.path(), "Green", entry("CFBundleIconFile", "AppIcon"),
                                              {{"AppIcon.icns", test::icnsBytes(test::iconPicture(256, green))}});
    const std::string broken = test::makeBundle(temp.path(), "Broken", entry("CFBundleIconFile", "AppIcon"));
    test::makeFolders(temp / "Plain folder");

    const int readsBefore = Icons::bundleReads();
    QLabel label;
    Icons::show(&label, good, 38);
    const QImage generic = picture(Icons::icon(broken));
    ASSERT_TRUE(test::waitUntil([] { return Icons::pendingCount() == 0; }));
    EXPECT_TRUE(showsColour(picture(Icons::icon(good)), green));
    // The label was given its own icon when it arrived.
    EXPECT_TRUE(showsColour(label.pixmap().toImage(), green));
    // An unreadable icon gives the generic application icon, never a folder.
    EXPECT_EQ(picture(Icons::icon(broken)), generic);
    EXPECT_NE(picture(Icons::icon(broken)), picture(Icons::icon(temp / "Plain folder")));
    EXPECT_FALSE(showsColour(generic, green));
    for (int i = 0; i < 3; ++i) {
        (void)Icons::icon(good);
        (void)Icons::icon(broken);
    }
    EXPECT_EQ(Icons::bundleReads() - readsBefore, 2);
}

// A long list of apps shows at once: no icon file is read on the GUI thread,
// each is read once, and the cache stays within its bound.
TEST(BundleIcons, ALongListDoesNotWaitForItsIcons) {
    test::TempDir temp;
    const QByteArray bytes = test::icnsBytes(test::iconPicture(256, QColor(40, 40, 200)));
    std::vector<std::string> bundles;
    for (int i = 0; i < 300; ++i)
        bundles.push_back(test::makeBundle(temp.path(), "App" + std::to_string(i), entry("CFBundleIconFile", "AppIcon"),
                                           {{"AppIcon.icns", bytes}}));
    const int readsBefore = Icons::bundleReads();
    for (const std::string& bundle : bundles) EXPECT_FALSE(Icons::icon(bundle).isNull());
    // The calls returned before the reads were done: the reads are on their way.
    EXPECT_GT(Icons::pendingCount(), 0);
    ASSERT_TRUE(test::waitUntil([] { return Icons::pendingCount() == 0; }));
    EXPECT_EQ(Icons::bundleReads() - readsBefore, 300);
    EXPECT_LE(Icons::cachedBytes(), Icons::defaultCacheLimit);
    for (const std::string& bundle : bundles) (void)Icons::icon(bundle);
    EXPECT_EQ(Icons::bundleReads() - readsBefore, 300);
}

// Types show their theme icons even where no desktop session chose a theme.
TEST(Icons, TypesShowTheirThemeIcons) {
    test::TempDir temp;
    test::makeFolders(temp / "Folder");
    const QImage text = picture(Icons::icon(temp / "notes.txt"));
    const QImage image = picture(Icons::icon(temp / "photo.png"));
    const QImage video = picture(Icons::icon(temp / "clip.mp4"));
    const QImage folder = picture(Icons::icon(temp / "Folder"));
    EXPECT_FALSE(text.isNull());
    EXPECT_NE(text, image);
    EXPECT_NE(image, video);
    EXPECT_NE(text, folder);
    EXPECT_FALSE(QIcon::fromTheme(QStringLiteral("text-x-generic")).isNull());
}

// A name the type database does not know shows the icon of the kind the app
// counts it as: a raw video stream looks like any video, a sample library
// like any sound.
TEST(Icons, NamesTheTypeDatabaseDoesNotKnowShowTheirKindsIcon) {
    test::TempDir temp;
    struct Case {
        const char* name;
        const char* like; // a name of the same kind that the database knows
    };
    const Case cases[] = {
        {"stream.h264", "clip.mp4"}, {"stream.H265", "clip.mp4"}, {"stream.hevc", "clip.mp4"},
        {"stream.m2v", "clip.mp4"},  {"piano.nki", "take.wav"},
    };
    const QImage plain = picture(Icons::icon(temp / "unknown.xyz"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage shown = picture(Icons::icon(temp / c.name));
        EXPECT_EQ(shown, picture(Icons::icon(temp / c.like)));
        EXPECT_NE(shown, plain);
    }
}

} // namespace
} // namespace brightnook

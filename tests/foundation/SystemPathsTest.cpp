/*
 * Checks the lexical path helpers cleanPath, isInside, trimmingSuffix and pathExtension with case
 * tables. It then checks how SystemPaths lays out a sandbox and a live system from HOME and the
 * XDG variables, and how the legacy state folder and old scan log move into the data folder. Tests
 * that change the environment save the old values first and restore them at the end.
 */
#include "core/foundation/SystemPaths.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace brightnook;

// Cleaning is purely textual: ".." at the root stays "/", and raw bytes pass through undecoded.
TEST(PathRules, CleanPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/a/b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"//a//b", "/a/b"},
        {"/..", "/"},
        {"/a/../..", "/"},
        {"/Apps/Caf\xc3\xa9 Tool.app/", "/Apps/Caf\xc3\xa9 Tool.app"},
        {"/odd/\xff\xfe name", "/odd/\xff\xfe name"}, // raw bytes stay raw
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(cleanPath(input), expected) << input;
}

// Inside means strictly below the folder: the folder itself is not inside it. The path is cleaned
// first, so "/a/b/../c" counts while "/a/b/../../c" does not. Comparison is case-sensitive.
TEST(PathRules, IsInside) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/a/b", "/a", true}, {"/a", "/a", false},       {"/a/", "/a", false},          {"/ab", "/a", false},
        {"/a", "/", false},   {"/a/b/../c", "/a", true}, {"/a/b/../../c", "/a", false}, {"/A/b", "/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(PathRules, TrimmingSuffix) {
    // A lone "/" is never trimmed to empty. A suffix longer than the text, or an empty suffix,
    // leaves the text as it is.
    EXPECT_EQ(trimmingSuffix("abc/", "/"), "abc");
    EXPECT_EQ(trimmingSuffix("/", "/"), "/");
    EXPECT_EQ(trimmingSuffix("abc", "xabc"), "abc");
    EXPECT_EQ(trimmingSuffix("abc", ""), "abc");
    EXPECT_EQ(trimmingSuffix("Tool.app", ".app"), "Tool");
}

TEST(SystemPathsTest, SandboxLayout) {
    SystemPaths paths = SystemPaths::sandbox("/tmp/s");
    EXPECT_EQ(paths.home, "/tmp/s/home");
    EXPECT_EQ(paths.systemRoot, "/tmp/s/system");
    EXPECT_EQ(paths.applicationRoots, (std::vector<std::string>{"/tmp/s/Applications", "/tmp/s/home/Applications"}));
    EXPECT_EQ(paths.trashOverride, "/tmp/s/Trash");
    EXPECT_EQ(paths.userLibrary(), "/tmp/s/home/Library");
    EXPECT_EQ(paths.systemLibrary(), "/tmp/s/system/Library");
}

TEST(SystemPathsTest, LiveFollowsHome) {
    const char* saved = std::getenv("HOME");
    std::string old = saved ? saved : "";
    ::setenv("HOME", "/home/someone/", 1);
    SystemPaths paths = SystemPaths::live();
    EXPECT_EQ(paths.home, "/home/someone");
    EXPECT_EQ(paths.systemRoot, "/");
    EXPECT_EQ(paths.applicationRoots, (std::vector<std::string>{"/Applications", "/home/someone/Applications"}));
    EXPECT_FALSE(paths.trashOverride.has_value());
    // The app's own state follows the XDG rules, and never lands in the
    // macOS-style folders the engines scan.
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    const std::string oldData = savedData ? savedData : "", oldCache = savedCache ? savedCache : "";
    // Unset, relative or empty XDG values fall back to the home defaults, while absolute values
    // are used with their trailing slash trimmed.
    const struct {
        const char* data;
        const char* cache;
        std::string support;
        std::string cached;
    } cases[] = {
        {nullptr, nullptr, "/home/someone/.local/share/brightnook", "/home/someone/.cache/brightnook"},
        {"/xdg/data", "/xdg/cache/", "/xdg/data/brightnook", "/xdg/cache/brightnook"},
        {"relative", "", "/home/someone/.local/share/brightnook", "/home/someone/.cache/brightnook"},
    };
    for (const auto& c : cases) {
        c.data ? ::setenv("XDG_DATA_HOME", c.data, 1) : ::unsetenv("XDG_DATA_HOME");
        c.cache ? ::setenv("XDG_CACHE_HOME", c.cache, 1) : ::unsetenv("XDG_CACHE_HOME");
        const SystemPaths live = SystemPaths::live();
        EXPECT_EQ(live.supportDirectory(), c.support);
        EXPECT_EQ(live.cacheDirectory(), c.cached);
        // The legacy folder stays under the home Library whatever the XDG values say.
        EXPECT_EQ(live.legacySupportDirectory(), "/home/someone/Library/Application Support/Brightnook");
    }
    savedData ? ::setenv("XDG_DATA_HOME", oldData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedCache ? ::setenv("XDG_CACHE_HOME", oldCache.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(SystemPaths::sandbox("/tmp/s").supportDirectory(), "/tmp/s/home/Library/Application Support/Brightnook")
        << "a sandbox keeps everything inside it";
    // A sandbox uses a single folder for both support and cache data.
    EXPECT_EQ(SystemPaths::sandbox("/tmp/s").cacheDirectory(), "/tmp/s/home/Library/Application Support/Brightnook");

    ::setenv("HOME", "relative/home", 1); // not absolute: the password database answers
    EXPECT_EQ(SystemPaths::live().home.front(), '/');

    if (saved)
        ::setenv("HOME", old.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(SystemPathsTest, TheLegacyStateFolderMovesOnce) {
    test::TempDir dir;
    SystemPaths paths = SystemPaths::sandbox(dir.path());
    paths.dataFolder = dir / "data/brightnook";
    paths.cacheFolder = dir / "cache/brightnook";
    const std::string legacy = paths.legacySupportDirectory();
    test::writeFile(legacy + "/SlimHistory.json", "history");
    test::writeFile(legacy + "/Logs/scan.log", "log");
    test::writeFile(legacy + "/Update/2/Brightnook.app/x", "staging");
    test::writeFile(legacy + "/Update.lock", "");
    test::writeFile(legacy + "/kept.txt", "old");
    test::writeFile(dir / "data/brightnook/kept.txt", "new");
    test::writeFile(dir / "home/Library/Preferences/other.plist", "someone else's");

    // The count 2 covers SlimHistory.json and Logs. kept.txt already exists at the destination, so
    // it stays in the legacy folder, and Update is not carried over.
    EXPECT_EQ(paths.moveLegacySupportDirectory(), 2);
    EXPECT_EQ(test::readFile(dir / "data/brightnook/SlimHistory.json"), "history");
    EXPECT_EQ(test::readFile(dir / "data/brightnook/Logs/scan.log"), "log");
    EXPECT_EQ(test::readFile(dir / "data/brightnook/kept.txt"), "new") << "what is there already stays";
    EXPECT_FALSE(std::filesystem::exists(dir / "data/brightnook/Update"));
    EXPECT_TRUE(std::filesystem::exists(legacy + "/kept.txt")) << "nothing is lost";
    // A second run finds nothing left to move and returns 0.
    EXPECT_EQ(paths.moveLegacySupportDirectory(), 0);

    // Once empty, the legacy folders go, but never one that holds more.
    std::filesystem::remove(legacy + "/kept.txt");
    // Empty folders are removed up through Application Support. Library stays because Preferences
    // still holds a file.
    paths.moveLegacySupportDirectory();
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_FALSE(std::filesystem::exists(dir / "home/Library/Application Support"));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/Library/Preferences/other.plist"));
}

// The scan log of earlier builds joins the app's state, once, and the
// macOS-style folders made for it go when nothing else is in them.
TEST(SystemPathsTest, TheOldScanLogMovesToTheStateFolder) {
    test::TempDir dir;
    SystemPaths paths = SystemPaths::sandbox(dir.path());
    paths.dataFolder = dir / "data/brightnook";
    test::writeFile(dir / "home/Library/Logs/Brightnook/scan.log", "old log");
    // Once the log has moved, the empty Logs/Brightnook chain and the now-empty Library are
    // removed.
    EXPECT_EQ(paths.moveLegacySupportDirectory(), 1);
    EXPECT_EQ(test::readFile(dir / "data/brightnook/Logs/scan.log"), "old log");
    EXPECT_FALSE(test::exists(dir / "home/Library"));

    // A log there already stays; a Library that holds more stays too.
    test::writeFile(dir / "home/Library/Logs/Brightnook/scan.log", "older log");
    test::writeFile(dir / "home/Library/Logs/other.log", "someone else's");
    // Because a log already exists at the destination, nothing moves. Both logs and the unrelated
    // file remain.
    EXPECT_EQ(paths.moveLegacySupportDirectory(), 0);
    EXPECT_EQ(test::readFile(dir / "data/brightnook/Logs/scan.log"), "old log");
    EXPECT_EQ(test::readFile(dir / "home/Library/Logs/Brightnook/scan.log"), "older log");
    EXPECT_EQ(test::readFile(dir / "home/Library/Logs/other.log"), "someone else's");
}

TEST(SystemPaths, PathExtensionIsTheRawTextAfterTheLastDotOfTheLastName) {
    struct Case {
        std::string path;
        bool leadingDotCounts;
        std::string extension;
        bool spacesCount = true;
    } cases[] = {
        {"/Applications/Tool.APP", false, "APP"}, // as it stands: callers lower-case
        {"/a/Tool.app/", false, "app"},           // a trailing slash names the folder
        {"/a/.hidden", false, ""},
        {".mp4", true, "mp4"},
        {"archive.tar.gz", false, "gz"},
        {"/x.y/name", false, ""},
        {"ends.", false, ""},
        {"/", false, ""},
        {"", false, ""},
        {"Meeting 10.30 copy", false, "30 copy"},
        {"Meeting 10.30 copy", false, "", false},
        {"/a b/Meeting 10.30", false, "30", false}, // only the last name counts
    };
    // leadingDotCounts lets ".mp4" yield "mp4". With spacesCount false, text after the dot that
    // contains a space is not an extension.
    for (const auto& c : cases)
        EXPECT_EQ(pathExtension(c.path, c.leadingDotCounts, c.spacesCount), c.extension) << c.path;
}

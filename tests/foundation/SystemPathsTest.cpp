#include "core/foundation/SystemPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace brightnook;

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
    EXPECT_EQ(paths.supportDirectory(), "/home/someone/Library/Application Support/Brightnook");

    ::setenv("HOME", "relative/home", 1); // not absolute: the password database answers
    EXPECT_EQ(SystemPaths::live().home.front(), '/');

    if (saved)
        ::setenv("HOME", old.c_str(), 1);
    else
        ::unsetenv("HOME");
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
    for (const auto& c : cases)
        EXPECT_EQ(pathExtension(c.path, c.leadingDotCounts, c.spacesCount), c.extension) << c.path;
}

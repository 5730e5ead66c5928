#include "DuplicateFixture.h"

#include "core/duplicates/ProjectFinder.h"
#include "core/foundation/Patience.h"
#include "support/StallingFuse.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brightnook::test {
namespace {

TEST(CopyNames, LooksLikeACopy) {
    const std::pair<const char*, bool> cases[] = {
        {"trip copy.jpg", true},
        {"trip copy 2.jpg", true},
        {"foto copia 3.png", true},
        {"trip (1).jpg", true},
        {"trip 2.jpg", true},
        {"Report COPY.pdf", true},
        {"trip 12.jpg", false},
        {"trip.jpg", false},
        {"copy.jpg", false},
        {"trip copyright.jpg", false},
        {"trip(1).jpg", false},
        {"take\u00a02.wav", true},
        {"take \u0663.wav", true},
        {"BERICHT KOPIE.pdf", false},
        {"ÉTÉ COPY.mov", true},
        {"archive copy.tar.gz", false},
        {"archive copy.tar", true},
        {"trip copy", true},
        // Text after the last dot that holds a space is no extension.
        {"Meeting 10.30 copy", true},
        {"Meeting 10.30 copy.m4a", true},
        {"Meeting 10.30", false},
        {"Take 1.5 (2)", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(DuplicateFinder::looksLikeACopy(name), expected) << name;
}

DuplicateFile at(const std::string& path, std::optional<std::int64_t> created = 100,
                 std::optional<std::string> project = {}) {
    DuplicateFile file;
    file.url = path;
    file.created = created;
    file.project = std::move(project);
    return file;
}

std::vector<std::string> order(const std::vector<DuplicateFile>& files) {
    std::vector<std::string> urls;
    for (const auto& file : files) urls.push_back(file.url);
    return urls;
}

TEST(KeeperRank, EachRuleInItsTurn) {
    const std::string home = "/h";
    struct Case {
        std::vector<DuplicateFile> files;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Downloads and Desktop lose to any other place, the folders themselves do not count.
        {{at("/h/Downloads/report.pdf"), at("/h/Documents/Work/report.pdf")},
         {"/h/Documents/Work/report.pdf", "/h/Downloads/report.pdf"}},
        {{at("/h/Desktop/a/x"), at("/h/Downloads2/x")}, {"/h/Downloads2/x", "/h/Desktop/a/x"}},
        // A copy-like name loses, whatever its path length.
        {{at("/h/Pictures/Old/trip copy.jpg"), at("/h/Pictures/Other/Longer/trip.jpg")},
         {"/h/Pictures/Other/Longer/trip.jpg", "/h/Pictures/Old/trip copy.jpg"}},
        // Earlier creation wins; an unknown one ranks last; then the shorter path.
        {{at("/h/a/x", 300), at("/h/bbbb/x", 200)}, {"/h/bbbb/x", "/h/a/x"}},
        {{at("/h/a/x", std::nullopt), at("/h/bbbb/x", 999999999)}, {"/h/bbbb/x", "/h/a/x"}},
        {{at("/h/bbbb/x", std::nullopt), at("/h/a/x", std::nullopt)}, {"/h/a/x", "/h/bbbb/x"}},
        // Path length counts characters: "é" is one.
        {{at("/h/abc/x"), at("/h/\u00e9\u00e9/x")}, {"/h/\u00e9\u00e9/x", "/h/abc/x"}},
        // A copy in a project comes first, even from Downloads with a copy-like name.
        {{at("/h/Documents/x"), at("/h/Downloads/x copy", 999, "Music")}, {"/h/Downloads/x copy", "/h/Documents/x"}},
        // All equal: the order they came in.
        {{at("/h/b/x"), at("/h/a/x")}, {"/h/b/x", "/h/a/x"}},
    };
    for (const auto& test : cases) EXPECT_EQ(order(DuplicateFinder::ranked(test.files, home)), test.expected);
}

class Projects : public DuplicateTree {};

TEST_F(Projects, OwnersOfProjectsAndMediaLibraries) {
    writeFile(home("Projects/Song/Song.als"), "");
    writeFile(home("Projects/Song/Samples/kick.wav"), "");
    writeFile(home("Documents/Song.als"), "");
    makeFolders(home("Work/Film/Score.logicx/Alternatives"));
    makeFolders(home("Sounds/User Library/Samples/A/B"));
    writeFile(home("Deep/P/proj.RPP"), "");

    ProjectFinder finder(home());
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {home("Music/Music/Media/x.m4a"), "Music"},
        {home("Music/iTunes/x.m4a"), "iTunes"},
        {home("Movies/TV/x.mov"), "TV"},
        {home("Music/Other/x.m4a"), std::nullopt},
        {home("Projects/Song/Samples/kick.wav"), "Ableton Live"},
        {home("Documents/take.wav"), std::nullopt},
        {home("Work/Film/take.wav"), "Logic Pro"},
        {home("Sounds/User Library/x.wav"), "Ableton Live"},
        {home("Sounds/User Library/Samples/A/x.wav"), "Ableton Live"},
        {home("Sounds/User Library/Samples/A/B/x.wav"), "Ableton Live"},
        {home("Sounds/User Library/Samples/A/B/C/x.wav"), std::nullopt}, // beyond four folders
        {home("Deep/P/a/x.wav"), "REAPER"},
        {home("Deep/P/a/b/c/x.wav"), "REAPER"},
        {home("Deep/P/a/b/c/d/x.wav"), std::nullopt},
        {home("Deep/x.wav"), std::nullopt}, // a folder right in home is never examined
        {home("x.wav"), std::nullopt},
        {"/elsewhere/x.wav", std::nullopt},
    };
    for (const auto& [path, owner] : cases) EXPECT_EQ(finder.owner(path), owner) << path;
}

TEST_F(Projects, EachFolderIsListedOncePerFinder) {
    writeFile(home("Projects/Song/Song.flp"), "");
    ProjectFinder finder(home());
    EXPECT_EQ(finder.owner(home("Projects/Song/a.wav")), "FL Studio");
    // The answer is kept: a folder changed since is not listed again.
    std::filesystem::remove(home("Projects/Song/Song.flp"));
    EXPECT_EQ(finder.owner(home("Projects/Song/b.wav")), "FL Studio");
    EXPECT_EQ(finder.cache().size(), 1u);
    EXPECT_EQ(ProjectFinder(home()).owner(home("Projects/Song/b.wav")), std::nullopt);
}

TEST_F(Projects, AFolderWhoseListingHangsIsGivenUpOnAndTheNextIsListed) {
    Patience::startOver();
    makeFolders(home("Work/mnt"));
    StallingFuse fuse(home("Work/mnt"));
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);
    writeFile(home("Work/Song/Song.als"), "");
    ProjectFinder finder(home());
    EXPECT_EQ(finder.owner(home("Work/mnt/slow/x.wav")), std::nullopt);
    EXPECT_EQ(Patience::stuck(), std::vector<std::string>{home("Work/mnt/slow")});
    // The listing still blocked, the next folder gets a reader of its own.
    EXPECT_EQ(finder.owner(home("Work/Song/x.wav")), "Ableton Live");
    fuse.unmount();
    Patience::startOver();
}

TEST_F(Projects, ACopyInALibraryIsKeptAndNeverSuggested) {
    copies({"Music/Music/Media/song.m4a", "Documents/song.m4a", "Downloads/song.m4a"}, 200000, 1);
    const auto groups = find(65536);
    ASSERT_EQ(groups.size(), 1u);
    const auto& files = groups.front().files;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].url, home("Music/Music/Media/song.m4a"));
    EXPECT_EQ(files[0].project, "Music");
    EXPECT_EQ(files[1].url, home("Documents/song.m4a"));
    EXPECT_EQ(files[2].url, home("Downloads/song.m4a"));
    // Every copy outside a project is proposed, the one in Documents too.
    ASSERT_EQ(groups.front().suggested().size(), 2u);
}

} // namespace
} // namespace brightnook::test

// Finding bundles in application folders and reading them into records.
#include "core/foundation/Patience.h"
#include "core/inventory/AppScanner.h"
#include "core/inventory/ScannedPropertyLists.h"
#include "support/MachOFixtures.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace brightnook {
namespace {

using namespace brightnook::test;

// Strips the root and the slash after it from each path, so a result reads like
// "Applications/Tools/Foo.app". Every path must start with root + "/". A path shorter than
// root.size() + 1 makes substr throw.
std::vector<std::string> relative(const std::vector<std::string>& paths, const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& path : paths) out.push_back(path.substr(root.size() + 1));
    return out;
}

// Of all these entries only four are bundles that count. The uppercase ".APP" folder is not one,
// but it is still a package and is not entered, so Inner.app stays hidden. Hidden folders, a fifth
// level, links, plain files and the insides of bundles and packages are all left out.
TEST(AppScanner, FindsBundlesUpToFourLevelsWithoutEnteringBundlesLinksOrHiddenFolders) {
    Sandbox box;
    for (const char* bundle : {
             "Applications/Tools/Foo.app",
             "Applications/Foo.APP", // not an application, and a package: not entered
             "Applications/Foo.APP/Inner.app",
             "Applications/.stash/Hidden.app",
             "Applications/a/b/c/Deep.app", // four levels below the root
             "Applications/a/b/c/d/TooDeep.app",
             "Applications/Outer.app/Contents/Applications/Nested.app",
             "Applications/Plugin.bundle/Inside.app", // packages are not entered
             "home/Applications/Home.app",
         })
        box.folder(box.root() + "/" + bundle);
    // Link.app points at a real bundle, yet it is missing from the expected list. A link is
    // neither counted nor followed.
    ASSERT_EQ(::symlink((box.root() + "/Applications/Tools/Foo.app").c_str(),
                        (box.root() + "/Applications/Link.app").c_str()),
              0);
    // A regular file whose name ends in ".app" must not count as a bundle.
    box.file(box.root() + "/Applications/File.app");

    // The extra roots repeat a folder, and reach an already searched one through "..". The
    // expected list still holds Foo.app once, so findApps must not report a bundle twice, however
    // its root is spelled.
    std::vector<std::string> roots = box.paths().applicationRoots;
    roots.push_back(roots.front());                              // the same folder twice
    roots.push_back(box.root() + "/home/../Applications/Tools"); // an already searched folder, through ".."
    // The 4 is the depth limit. It lets in a/b/c/Deep.app and leaves out a/b/c/d/TooDeep.app.
    std::vector<std::string> found = relative(AppScanner::findApps(roots, 4), box.root());
    // Roots are searched in their order; within a folder, in the listing's order.
    ASSERT_FALSE(found.empty());
    // The appended roots add nothing new. So the last bundle found comes from the last original
    // root that holds one, the home Applications folder.
    EXPECT_EQ(found.back(), "home/Applications/Home.app");
    // Listing order depends on the file system, so the full set is compared sorted.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{"Applications/Outer.app", "Applications/Tools/Foo.app",
                                        "Applications/a/b/c/Deep.app", "home/Applications/Home.app"}));
}

TEST(AppScanner, ReadsInfoPlistInBothFormats) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal");
    Sandbox box;
    // The same spec is written once as XML and once as a binary plist. Every expectation below
    // must hold for both encodings. The name changes with the format, so each pass checks its own
    // bundle.
    for (PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
        AppSpec spec{.name = format == PlistFormat::xml ? "Acme Tool" : "Acme Binary",
                     .bundleID = "com.acme.tool",
                     .executable = "AcmeTool",
                     .bundleName = "Acme",
                     .privilegedHelpers = {"com.acme.tool.helper", "com.acme.tool.other"},
                     .nested = {{"PlugIns", "com.acme.tool.plugin"},
                                {"Library/LoginItems", "com.acme.tool.login"},
                                {"Helpers", "com.acme.tool"}}, // the app's own identifier: left out
                     .format = format,
                     .extra = {{"CFBundleShortVersionString", plistInteger(2)},
                               {"CFBundleVersion", plistString("2.0.1")},
                               {"LSApplicationCategoryType", plistString("public.app-category.utilities")}}};
        const std::string bundle = box.addApp(spec);
        // The presence of this receipt file is what makes isAppStore true below.
        box.file(bundle + "/Contents/_MASReceipt/receipt");
        // A file without an extension in Contents/Library/LaunchServices adds its name to
        // helperIDs. The ".plist" file beside it and the plain file under Helpers add nothing.
        box.file(bundle + "/Contents/Library/LaunchServices/com.acme.tool.daemon");
        box.file(bundle + "/Contents/Library/LaunchServices/com.acme.tool.plist"); // has an extension
        box.file(bundle + "/Contents/Helpers/tool");                               // a plain file elsewhere

        const std::optional<InstalledApp> app = AppScanner::read(bundle);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->url, bundle);
        EXPECT_EQ(app->name, spec.name);
        EXPECT_EQ(app->bundleID, "com.acme.tool");
        EXPECT_EQ(app->bundleName, "Acme");
        EXPECT_EQ(app->executableName, "AcmeTool");
        // CFBundleShortVersionString holds an integer here. The version comes from CFBundleVersion
        // instead, rather than from a number turned into text.
        EXPECT_EQ(app->version, "2.0.1"); // the short version is a number: ignored
        EXPECT_EQ(app->category, "public.app-category.utilities");
        // Expected in alphabetical order. The Helpers bundle carries the app's own identifier and
        // is dropped.
        EXPECT_EQ(app->helperIDs,
                  (std::vector<std::string>{"com.acme.tool.daemon", "com.acme.tool.login", "com.acme.tool.plugin"}));
        // Sorted first, because the test does not pin the order of privileged helpers.
        std::vector<std::string> helpers = app->privilegedHelpers;
        std::sort(helpers.begin(), helpers.end());
        EXPECT_EQ(helpers, (std::vector<std::string>{"com.acme.tool.helper", "com.acme.tool.other"}));
        EXPECT_TRUE(app->isAppStore);
        // The universal fixture holds both an arm and an intel slice, so the family set has two
        // members.
        EXPECT_EQ(app->architectures, (std::set<CPUFamily>{CPUFamily::arm, CPUFamily::intel}));
        EXPECT_TRUE(app->isUniversal());
        // Nothing in the sandbox records a last use, so the field stays empty.
        EXPECT_FALSE(app->lastUsed);
        EXPECT_FALSE(app->teamID); // the linker's ad-hoc signature has no team
        EXPECT_FALSE(app->isSignedByApple);
    }
}

TEST(AppScanner, ReadsTeamAndGroupsFromTheSignature) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(arm64, "arm64");
    Sandbox box;
    const std::string bundle = box.addApp({.name = "Signed",
                                           .bundleID = "com.acme.signed",
                                           .executable = "Signed",
                                           .machO = "arm64",
                                           .team = "ABCDE12345",
                                           .groups = {"ABCDE12345.com.acme.shared", "group.com.acme"}});
    // The team and both app groups come from the signature the fixture's executable is given by
    // addApp, not from Info.plist.
    const auto app = AppScanner::read(bundle);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->teamID, "ABCDE12345");
    EXPECT_EQ(app->appGroups, (std::vector<std::string>{"ABCDE12345.com.acme.shared", "group.com.acme"}));
    EXPECT_EQ(app->architectures, std::set<CPUFamily>{CPUFamily::arm});

    // An Apple identifier signed by someone else is not Apple's.
    const auto pretender = AppScanner::read(box.addApp({.name = "Pages",
                                                        .bundleID = "com.apple.Pages",
                                                        .executable = "Pages",
                                                        .machO = "arm64",
                                                        .team = "ABCDE12345"}));
    ASSERT_TRUE(pretender);
    // A com.apple identifier is enough to claim to be Apple. isSignedByApple depends on the
    // signature, and here the signature names another team.
    EXPECT_TRUE(pretender->claimsToBeApple());
    EXPECT_FALSE(pretender->isSignedByApple);
}

TEST(AppScanner, NestedIdentifiersCountOnceWhateverTheirUnicodeSpelling) {
    Sandbox box;
    // Both strings spell the same identifier with different bytes. The test requires that they
    // compare equal once read.
    const std::string composed = "com.acme.caf\xC3\xA9", decomposed = "com.acme.cafe\xCC\x81";
    const std::string bundle = box.addApp({.name = "Cafe",
                                           .bundleID = composed,
                                           .machO = "",
                                           .nested = {{"PlugIns", decomposed}, // the app's own identifier
                                                      {"PlugIns", composed + ".x"},
                                                      {"XPCServices", decomposed + ".x"},
                                                      {"Helpers", "com.acme.b"}}});
    const std::optional<InstalledApp> app = AppScanner::read(bundle);
    ASSERT_TRUE(app);
    // The decomposed PlugIns entry equals the app's own identifier and is dropped. The two ".x"
    // entries merge into one, reported in the composed spelling. The list stays alphabetical.
    EXPECT_EQ(app->helperIDs, (std::vector<std::string>{"com.acme.b", composed + ".x"}));
}

TEST(AppScanner, LeavesOutBundlesWithoutAnIdentifierAndNeverLeavesTheBundle) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(x86, "x86_64");
    Sandbox box;
    // Missing, empty and non-string identifiers each make read return nothing, not a record with
    // an empty ID.
    EXPECT_FALSE(AppScanner::read(box.addApp({.name = "NoID"})));
    EXPECT_FALSE(AppScanner::read(box.addApp({.name = "EmptyID", .bundleID = ""})));
    EXPECT_FALSE(
        AppScanner::read(box.addApp({.name = "NumberID", .extra = {{"CFBundleIdentifier", plistInteger(1)}}})));
    const std::string array = box.folder(box.applications("Array.app/Contents"));
    writeFile(array + "/Info.plist", "<?xml version=\"1.0\"?><plist><array/></plist>");
    // A well-formed property list whose top level is an array, not a dictionary, is refused as
    // well.
    EXPECT_FALSE(AppScanner::read(box.applications("Array.app")));
    EXPECT_FALSE(AppScanner::read(box.applications("Missing.app")));
    const std::string fifo = box.folder(box.applications("Fifo.app/Contents"));
    // Opening a FIFO for reading blocks until a writer appears. read must return nothing here
    // without waiting on it.
    ASSERT_EQ(::mkfifo((fifo + "/Info.plist").c_str(), 0644), 0);
    EXPECT_FALSE(AppScanner::read(box.applications("Fifo.app")));

    // A bundle with an identifier but no executable is still read. It just has no architectures.
    const auto none = AppScanner::read(box.addApp({.name = "NoExec", .bundleID = "com.acme.noexec"}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->architectures.empty());
    // An empty family set is not intel-only. Only a set that holds just intel is.
    EXPECT_FALSE(none->isIntelOnly());

    // An executable name that climbs out of Contents/MacOS finds nothing,
    // even where a Mach-O file waits at the place it names.
    const std::string bundle =
        box.addApp({.name = "Escape", .bundleID = "com.acme.escape", .executable = "../../../Intel", .machO = ""});
    // From Contents/MacOS, "../../../Intel" resolves to Applications/Intel, which this link makes
    // a real x86_64 file. Finding no architectures therefore proves the path was refused, not
    // merely missing.
    ASSERT_EQ(::symlink(x86.c_str(), box.applications("Intel").c_str()), 0);
    const auto escape = AppScanner::read(bundle);
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->executableName, "../../../Intel");
    EXPECT_FALSE(escape->executableURL());
    EXPECT_TRUE(escape->architectures.empty());

    // The same fixture under a plain name inside the bundle is read, which shows the escape case
    // failed only because of its path.
    const auto intel = AppScanner::read(
        box.addApp({.name = "Intel", .bundleID = "com.acme.intel", .executable = "Intel", .machO = "x86_64"}));
    ASSERT_TRUE(intel);
    EXPECT_TRUE(intel->isIntelOnly());
}

TEST(AppScanner, ScanSortsByNameWithNumbersByValue) {
    Sandbox box;
    // Each ID is built from the name's length and first letter, so all four differ: "App 10" gives
    // com.example.6A, "App 2" gives 5A, "Zed" gives 3Z and "alpha" gives 5a.
    for (const char* name : {"App 10", "App 2", "Zed", "alpha"})
        box.addApp({.name = name,
                    .bundleID = std::string("com.example.") + std::to_string(std::string(name).size()) + name[0]});
    // This bundle has no identifier, so scan leaves it out of the list entirely.
    box.addApp({.name = "Broken"});
    std::vector<std::string> names;
    for (const InstalledApp& app : AppScanner::scan(box.paths())) names.push_back(app.name);
    // The order ignores case, since "alpha" sorts before "App". Digit runs compare by value, so 2
    // sorts before 10.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "App 2", "App 10", "Zed"}));
}

TEST(AppScanner, PropertyListsLargerThanOneMebibyteAreLeftOutWithTheReasonInTheScanLog) {
    Sandbox box;
    // Clears the notes and the stuck list left by earlier tests, so that the checks below see only
    // this test's entries.
    Patience::startOver();
    // Valid property lists padded by a long string: just under and just over the limit.
    const auto padded = [](std::size_t size) {
        const std::string head =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
            "<string>com.acme.big</string><key>Label</key><string>com.acme.big</string>"
            "<key>Padding</key><string>";
        const std::string tail = "</string></dict></plist>";
        // The padding makes the total exactly `size` bytes. This needs `size` to be at least
        // head.size() + tail.size(), which holds for the limit.
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::size_t limit = maximumScannedPropertyListSize;
    // The two sizes are exactly at the limit and one byte over it. At the limit the file is still
    // read.
    for (const auto& [size, read] : std::vector<std::pair<std::size_t, bool>>{{limit, true}, {limit + 1, false}}) {
        // The size goes into the file names, so the two passes never overwrite each other's files.
        const std::string bundle = box.applications("Big " + std::to_string(size) + ".app");
        writeFile(bundle + "/Contents/Info.plist", padded(size));
        const std::string job =
            box.root() + "/home/Library/LaunchAgents/com.acme.big" + std::to_string(size) + ".plist";
        writeFile(job, padded(size));
        EXPECT_EQ(AppScanner::read(bundle).has_value(), read) << size;
        EXPECT_EQ(readScannedPropertyList(job).has_value(), read) << size;
        // Notes accumulate across both passes. Looking for each path's own note keeps the first
        // pass's result from affecting the second.
        const auto notes = Patience::notes();
        for (const std::string& path : {bundle + "/Contents/Info.plist", job}) {
            const bool noted = std::find(notes.begin(), notes.end(),
                                         path + ": not read, a property list larger than 1 MiB") != notes.end();
            EXPECT_EQ(noted, !read) << path;
        }
    }
    // An oversized file is skipped at once. It must not register as an operation that got stuck.
    EXPECT_TRUE(Patience::stuck().empty()); // left out, not held up
    // Resets again so that this test's notes do not leak into later tests.
    Patience::startOver();
}

} // namespace
} // namespace brightnook

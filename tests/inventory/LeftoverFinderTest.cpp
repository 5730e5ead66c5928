// The leftover finder over real sandbox trees: which entries of the Library
// folders are attributed, to whom and how surely; launch jobs; the folder
// that encloses an application; measuring.
#include "core/foundation/DiskUsage.h"
#include "core/foundation/Patience.h"
#include "core/inventory/LeftoverFinder.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace brightnook {
namespace {

using namespace brightnook::test;

// The display name is the last path component minus its four-character suffix: "Acme Tool.app"
// gives "Acme Tool". Callers pass bundle paths that end in ".app".
InstalledApp app(const std::string& url, std::string id) {
    InstalledApp a;
    a.url = url;
    a.name = lastComponent(url).substr(0, lastComponent(url).size() - 4);
    a.bundleID = std::move(id);
    return a;
}

// What the finder recorded for an application: path -> confidence.
std::map<std::string, MatchConfidence> confidences(const std::map<std::string, std::vector<Leftover>>& found,
                                                   const InstalledApp& owner) {
    // Results are keyed by the app's url. An app with no results gives an empty map. If two items
    // share a path, the later one wins.
    std::map<std::string, MatchConfidence> out;
    if (auto it = found.find(owner.url); it != found.end())
        for (const Leftover& item : it->second) out[item.url] = item.confidence;
    return out;
}

TEST(LeftoverFinder, ClassifiesLibraryEntriesByTheRulesOfTheirFolder) {
    Patience::startOver();
    Sandbox box;
    // The executable name drives the DiagnosticReports rule. The mixed-case helper label checks
    // that helper matching ignores case.
    InstalledApp tool = app(box.applications("Acme Tool.app"), "com.acme.tool");
    tool.executableName = "AcmeTool";
    tool.privilegedHelpers = {"COM.OTHER.Helper"};
    box.folder(tool.url);

    using C = MatchConfidence;
    const auto user = [&](std::string_view p) { return box.userLibrary(p); };
    const auto system = [&](std::string_view p) { return box.systemLibrary(p); };
    const struct {
        std::string path;
        std::optional<C> expected;
    } cases[] = {
        {user("Application Support/com.acme.tool"), C::exact},
        {user("Application Support/Acme Tool"), C::name},
        {user("Application Support/Tools"), std::nullopt},
        {user("Application Support/Acme"), C::related}, // vendor folder, no child matches
        {user("Application Support/Acme/Other"), std::nullopt},
        {system("Application Support/Acme/Acme Tool"), C::name}, // the matching child, not its folder
        {system("Application Support/Acme"), std::nullopt},
        {user("Caches/Acme"), std::nullopt}, // no vendor rule in Caches
        {user("Caches/.DS_Store"), std::nullopt},
        {user("Caches/com.apple.Safari-helper"), std::nullopt},
        {user("Containers/com.acme.tool"), C::exact},
        {system("Containers/com.acme.tool"), std::nullopt}, // not searched
        {user("Logs/DiagnosticReports/AcmeTool-2024-05-31-1200.ips"), C::name},
        {user("Logs/DiagnosticReports/com.acme.tool.plist"), std::nullopt},
        {user("Logs/DiagnosticReports/Safari-2024-05-31-1200.ips"), std::nullopt},
        {user("Group Containers/group.com.acme.tool.shared"), C::exact},
        {user("Group Containers/ABCDE12345.com.acme.tool"), C::exact},
        {user("Group Containers/group.acme"), std::nullopt},
        {user("Preferences/com.acme.tool.plist"), C::exact},
        {user("Preferences/Acme Tool.plist"), std::nullopt},
        {user("Preferences/ByHost/com.acme.tool.0A1B.plist"), C::exact},
        {user("Internet Plug-Ins/Acme Tool.plugin"), std::nullopt},
        {user("Internet Plug-Ins/Acme Tool"), C::name},
        {system("Internet Plug-Ins/com.acme.tool.plugin"), C::exact},
        {system("PrivilegedHelperTools/com.acme.tool.helper"), C::exact},
        {system("PrivilegedHelperTools/com.other.helper"), C::exact}, // a listed helper label, any case
        {system("PrivilegedHelperTools/com.third.helper"), std::nullopt},
        {user("Saved Application State/com.acme.tool.savedState"), C::exact},
    };
    // Every case, even the ".plist" and ".ips" names, is created as a folder. Classification
    // depends only on the name and the folder it sits in.
    for (const auto& c : cases) box.folder(c.path);

    // find takes a list of apps and returns, for each app url that has any results, the items it
    // attributed to that app.
    const auto found = LeftoverFinder(box.paths()).find({tool});
    const auto recorded = confidences(found, tool);
    for (const auto& c : cases) {
        const auto it = recorded.find(c.path);
        // A missing entry is compared as nullopt. So a case fails whether an item is wrongly
        // recorded, wrongly absent, or recorded with the wrong confidence.
        EXPECT_EQ(it == recorded.end() ? std::nullopt : std::optional(it->second), c.expected) << c.path;
    }
    // Every item was one of the cases; categories follow the folder's row.
    for (const Leftover& item : found.at(tool.url)) {
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const auto& c) { return c.path == item.url; }))
            << item.url;
        if (item.url.find("/Preferences/") != std::string::npos) {
            EXPECT_EQ(item.category, LeftoverCategory::preferences);
        }
        if (item.url.find("/DiagnosticReports/") != std::string::npos) {
            EXPECT_EQ(item.category, LeftoverCategory::logs);
        }
        // find only attributes items. Sizes stay zero until measured() is called.
        EXPECT_EQ(item.size, 0);
    }
    // Missing folders are not held up.
    EXPECT_TRUE(Patience::stuck().empty());
}

TEST(LeftoverFinder, LocationsAndGuardedFolders) {
    // The "/s" root never has to exist. locations() and isGuarded work purely on paths.
    const SystemPaths paths = SystemPaths::sandbox("/s");
    const LeftoverFinder finder(paths);
    const auto rows = finder.locations();
    // The rows cover 38 folders, all under the user or system Library. The fuzz_plist harness
    // relies on row 16 being the user LaunchAgents.
    ASSERT_EQ(rows.size(), 38u);
    for (const auto& row : rows)
        EXPECT_TRUE(row.folder.starts_with("/s/home/Library/") || row.folder.starts_with("/s/system/Library/"))
            << row.folder;
    EXPECT_EQ(rows[16].folder, "/s/home/Library/LaunchAgents");
    EXPECT_EQ(rows[37].folder, "/s/system/Library/Input Methods");

    // Only paths strictly inside the user Containers or Group Containers are guarded. The folder
    // itself, a name that merely starts the same way, and the system Library copy are not.
    EXPECT_TRUE(finder.isGuarded("/s/home/Library/Containers/com.example.app"));
    EXPECT_TRUE(finder.isGuarded("/s/home/Library/Group Containers/GROUP/sub"));
    EXPECT_FALSE(finder.isGuarded("/s/home/Library/Containers"));
    EXPECT_FALSE(finder.isGuarded("/s/home/Library/ContainersOld/x"));
    EXPECT_FALSE(finder.isGuarded("/s/system/Library/Containers/x"));
}

// --- Launch jobs -------------------------------------------------------------

struct LaunchJobCase {
    // Printed with every failed expectation to tell the cases apart.
    const char* what;
    std::string file;                                 // relative to the sandbox root
    std::vector<platform::PropertyListEntry> entries; // empty: `raw` is written instead
    // Written verbatim, and only when entries is empty. This lets a case supply bytes that are not
    // a property list.
    std::string raw;
    // Expected: confidence of the job (absent: not recorded), its label and
    // system flag, and the helper program recorded beside it.
    std::optional<MatchConfidence> confidence;
    std::optional<std::string> label;
    // Expected to be true only for jobs in LaunchDaemons whose file reads as a dictionary. The
    // top-level array under LaunchDaemons expects false.
    bool systemJob = false;
    std::optional<std::string> program;
};

// The cases cover several rules. A label equal to a listed helper, in any case and even with
// ".plist" appended, is exact. A label that only begins with the identifier is related. So is a
// program path into the bundle, found through a non-string Program falling back to
// ProgramArguments, or through "..". Associated identifiers may be a string or a list. A file that
// does not parse falls back to matching its name, and a helper program is recorded beside the job
// only if it stays inside PrivilegedHelperTools after cleaning.
TEST(LeftoverFinder, LaunchJobs) {
    using C = MatchConfidence;
    using platform::PropertyListValue;
    const std::string daemons = "system/Library/LaunchDaemons/";
    const std::string helperTools = "system/Library/PrivilegedHelperTools/";
    const std::string agents = "home/Library/LaunchAgents/";
    const std::string inBundle = "Applications/Acme Tool.app/Contents/MacOS/AcmeTool";

    // Absolute paths are filled in per sandbox: "@/" stands for its root.
    const std::vector<LaunchJobCase> cases{
        {"a daemon whose label is a listed helper",
         daemons + "com.acme.tool.helper.plist",
         {{"Label", plistString("com.acme.tool.helper")},
          {"Program", plistString("@/" + helperTools + "com.acme.tool.helper")}},
         {},
         C::exact,
         "com.acme.tool.helper",
         true,
         helperTools + "com.acme.tool.helper"},
        {"the same label differing in case",
         daemons + "x.plist",
         {{"Label", plistString("COM.Acme.Tool.Helper.plist")}},
         {},
         C::exact,
         "COM.Acme.Tool.Helper.plist",
         true,
         std::nullopt},
        {"a label that only begins with an identifier",
         daemons + "acme-helper.plist",
         {{"Label", plistString("com.acme.toolupdater")}, {"Program", plistString("@/" + helperTools + "updater")}},
         {},
         C::related,
         "com.acme.toolupdater",
         true,
         helperTools + "updater"},
        {"a user agent running a program inside the bundle",
         agents + "agent.plist",
         {{"ProgramArguments", plistStrings({"@/" + inBundle, "--quiet"})}},
         {},
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"a Program that is a number",
         agents + "number.plist",
         {{"Program", plistInteger(7)}, {"ProgramArguments", plistStrings({"@/" + inBundle})}},
         {},
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"associated identifiers as one string",
         agents + "assoc.plist",
         {{"AssociatedBundleIdentifiers", plistString("com.acme.tool")}},
         {},
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"associated identifiers as a list",
         agents + "assoc2.plist",
         {{"AssociatedBundleIdentifiers", plistStrings({"org.none", "com.acme.tool"})}},
         {},
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"not a property list: the identifier rule on its name",
         agents + "com.acme.tool.agent.plist",
         {},
         "garbage",
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"a top-level array: the identifier rule on its name",
         daemons + "com.acme.tool.array.plist",
         {},
         "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>",
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"no clue at all",
         agents + "AcmeTool.plist",
         {{"RunAtLoad", PropertyListValue::makeBoolean(true)}},
         {},
         std::nullopt,
         std::nullopt,
         false,
         std::nullopt},
        {"a helper program climbing out of PrivilegedHelperTools",
         daemons + "com.acme.tool.escape.plist",
         {{"Program", plistString("@/" + helperTools + "../..")}},
         {},
         C::exact,
         std::nullopt,
         true,
         std::nullopt},
        {"a helper program path that is cleaned before it is recorded",
         daemons + "com.acme.tool.dots.plist",
         {{"Program", plistString("@/" + helperTools + "./sub/../tool")}},
         {},
         C::exact,
         std::nullopt,
         true,
         helperTools + "tool"},
        {"a program reaching into the bundle through ..",
         agents + "dots.plist",
         {{"Program", plistString("@/Applications/Other.app/../Acme Tool.app/Contents/MacOS/x")}},
         {},
         C::exact,
         std::nullopt,
         false,
         std::nullopt},
        {"a program that only looks like the bundle",
         agents + "lookalike.plist",
         {{"Program", plistString("@/Applications/Acme Tool.app2/x")}},
         {},
         std::nullopt,
         std::nullopt,
         false,
         std::nullopt},
    };

    for (const LaunchJobCase& c : cases) {
        // Each case gets a fresh sandbox, so one job's files never influence another's
        // attribution.
        Sandbox box;
        // "@/x" becomes root + "/x": substr(1) keeps the slash, so the path is absolute inside the
        // sandbox.
        const auto rooted = [&](std::string text) {
            if (text.starts_with("@/")) text = box.root() + text.substr(1);
            return text;
        };
        InstalledApp tool = app(box.applications("Acme Tool.app"), "com.acme.tool");
        tool.privilegedHelpers = {"com.acme.tool.helper"};
        const std::string job = box.root() + "/" + c.file;
        if (c.entries.empty()) {
            writeFile(job, c.raw);
        } else {
            auto entries = c.entries;
            for (platform::PropertyListEntry& entry : entries) {
                // Both single string values and the items of string lists are rooted, which covers
                // Program and ProgramArguments alike.
                entry.value.bytes = rooted(entry.value.bytes);
                for (platform::PropertyListValue& item : entry.value.items) item.bytes = rooted(item.bytes);
            }
            box.launchJob(job, entries, PlistFormat::binary);
        }

        const auto found = LeftoverFinder(box.paths()).find({tool});
        // count is checked first, since at() would throw for an app with no results.
        const std::vector<Leftover> items = found.count(tool.url) ? found.at(tool.url) : std::vector<Leftover>{};
        const auto jobItem = std::find_if(items.begin(), items.end(), [&](const Leftover& l) { return l.url == job; });
        // An unmatched case must leave the app with no items at all, not just without this job.
        if (!c.confidence) {
            EXPECT_TRUE(items.empty()) << c.what;
            continue;
        }
        ASSERT_NE(jobItem, items.end()) << c.what;
        EXPECT_EQ(jobItem->confidence, *c.confidence) << c.what;
        EXPECT_EQ(jobItem->launchLabel, c.label) << c.what;
        EXPECT_EQ(jobItem->isSystemJob, c.systemJob) << c.what;
        EXPECT_EQ(jobItem->category, LeftoverCategory::launchItems) << c.what;

        // A recorded helper program is the only other item. It shares the job's category and
        // confidence, and its order relative to the job is not fixed.
        ASSERT_EQ(items.size(), c.program ? 2u : 1u) << c.what;
        if (c.program) {
            const Leftover& program = items[0].url == job ? items[1] : items[0];
            EXPECT_EQ(program, Leftover(box.root() + "/" + *c.program, LeftoverCategory::launchItems, *c.confidence))
                << c.what;
        }
    }
}

// --- The folder that holds an application ------------------------------------

TEST(LeftoverFinder, ApplicationFolders) {
    using C = MatchConfidence;
    const struct {
        // Only the first bundle is the application. The rest share its folder, to test that a
        // shared folder is not attributed.
        std::vector<std::string> bundles; // relative to the sandbox root; the first is the application
        std::optional<std::string> folder;
        std::optional<C> confidence;
    } cases[] = {
        {{"Applications/Acme Tool.app"}, std::nullopt, std::nullopt},
        {{"Applications/Acme Tool/Acme Tool.app"}, "Applications/Acme Tool", C::name},
        {{"Applications/Acme Tool 2/Acme Tool.app"}, "Applications/Acme Tool 2", C::name},
        {{"Applications/Acme/Acme Tool.app"}, "Applications/Acme", C::related},
        {{"Applications/Acm/Acm Tool.app"}, std::nullopt, std::nullopt},
        {{"Applications/Acme Tool/Acme Tool.app", "Applications/Acme Tool/Acme Tool Uninstaller.app"},
         std::nullopt,
         std::nullopt},
        {{"Applications/Utilities/Acme Tool.app"}, std::nullopt, std::nullopt},
        {{"Applications/Suite/Acme Tool/Acme Tool.app"}, "Applications/Suite/Acme Tool", C::name},
        {{"home/Applications/Acme Tool/Acme Tool.app"}, "home/Applications/Acme Tool", C::name},
        {{"elsewhere/Acme Tool/Acme Tool.app"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Sandbox box;
        for (const std::string& bundle : c.bundles) box.folder(box.root() + "/" + bundle);
        // Every case uses the same identifier, so only the folder layout decides the outcome.
        const InstalledApp tool = app(box.root() + "/" + c.bundles.front(), "com.acme.tool");
        const auto found = LeftoverFinder(box.paths()).find({tool});
        if (!c.folder) {
            EXPECT_FALSE(found.count(tool.url)) << c.bundles.front();
            continue;
        }
        ASSERT_TRUE(found.count(tool.url)) << c.bundles.front();
        // The only item is the enclosing folder, in the installed category, so nothing else in the
        // sandbox may match.
        EXPECT_EQ(
            found.at(tool.url),
            std::vector<Leftover>{Leftover(box.root() + "/" + *c.folder, LeftoverCategory::installed, *c.confidence)})
            << c.bundles.front();
    }
}

TEST(LeftoverFinder, TheFolderHoldingAnApplicationIsMeasuredWithoutItsBundles) {
    Sandbox box;
    const std::string folder = box.root() + "/Applications/Acme";
    const std::string bundle = folder + "/Acme Tool.app";
    // The 1 MiB executable makes it easy to see whether bundle contents were counted in a size.
    box.file(bundle + "/Contents/MacOS/AcmeTool", 1024 * 1024);
    const std::string readme = box.file(folder + "/Read Me.txt", 64 * 1024);
    const std::string extra = box.file(folder + "/Extras/Sample.dat", 32 * 1024);
    // A bundle one level further down is left out as well.
    box.file(folder + "/Extras/Acme Helper.app/Contents/MacOS/AcmeHelper", 512 * 1024);
    struct utimbuf old {
        1000000, 1000000
    };
    // Setting the times after all files exist matters, because creating entries updates the times
    // of their folders. The bundles keep their newer, current times.
    for (const std::string& path : {readme, extra, deletingLastComponent(extra), folder})
        ASSERT_EQ(::utime(path.c_str(), &old), 0);

    const LeftoverFinder finder(box.paths());
    // Two items share one folder. The installed one is measured without its bundles, and the
    // appData one is measured whole. The true argument is the same flag that, when false, leaves
    // guarded containers unmeasured in the next test.
    const auto items = finder.measured({Leftover(folder, LeftoverCategory::installed, MatchConfidence::related),
                                        Leftover(folder, LeftoverCategory::appData, MatchConfidence::exact)},
                                       true);
    ASSERT_EQ(items.size(), 2u);
    // Only the two plain files count. The top-level bundle and the helper bundle under Extras are
    // both left out.
    EXPECT_EQ(items[0].size, DiskUsage::measure(readme).size + DiskUsage::measure(extra).size);
    EXPECT_EQ(items[0].lastModified, 1000000); // the bundles' newer dates are theirs
    // Any other folder is measured whole.
    EXPECT_EQ(items[1].size, DiskUsage::measure(folder).size);
    // The whole folder must exceed the trimmed size by at least the 1 MiB executable.
    EXPECT_GT(items[1].size, items[0].size + 1024 * 1024);

    // A folder on the way to a bundle takes the time the bundle leaves or
    // comes back; that time is not the folder's date.
    struct utimbuf moved {
        2000000, 2000000
    };
    // First the folder, then Extras, is given a newer time. Each is on the way to a bundle, so
    // neither time may change the result, which stays with the plain files' 1000000.
    for (const std::string& path : {folder, deletingLastComponent(extra)}) {
        ASSERT_EQ(::utime(path.c_str(), &moved), 0);
        const auto again =
            finder.measured({Leftover(folder, LeftoverCategory::installed, MatchConfidence::related)}, true);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].lastModified, 1000000) << path;
    }
}

TEST(LeftoverFinder, MeasuringLeavesGuardedContainersAloneWithoutFullDiskAccess) {
    Sandbox box;
    // Both items hold 64 KiB. Only the container lies under a guarded path.
    const std::string container = box.file(box.userLibrary("Containers/com.acme.tool/Data/big"), 64 * 1024);
    const std::string cache = box.file(box.userLibrary("Caches/com.acme.tool/big"), 64 * 1024);
    const std::string containerFolder = deletingLastComponent(deletingLastComponent(container));
    struct utimbuf times {
        1000000, 1000000
    };
    // The container folder gets a known time. With access withheld, that time is all the result
    // may report.
    ASSERT_EQ(::utime(containerFolder.c_str(), &times), 0);

    const LeftoverFinder finder(box.paths());
    const std::vector<Leftover> items{
        Leftover(containerFolder, LeftoverCategory::appData, MatchConfidence::exact),
        Leftover(deletingLastComponent(cache), LeftoverCategory::caches, MatchConfidence::exact),
    };
    // Without full disk access the guarded container is not entered. Its size stays 0 and its date
    // is the folder's own 1000000. The cache is still measured fully.
    const auto without = finder.measured(items, false);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].size, 0);
    EXPECT_EQ(without[0].lastModified, 1000000);
    EXPECT_GE(without[1].size, 64 * 1024);
    EXPECT_TRUE(without[1].lastModified);

    // With access, the container's contents are measured. Its date becomes the newest inside, the
    // freshly written file, which is later than 1000000.
    const auto with = finder.measured(items, true);
    EXPECT_GE(with[0].size, 64 * 1024);
    EXPECT_GT(with[0].lastModified, 1000000);
    // Items come back in the order they were given.
    EXPECT_EQ(with[1].url, items[1].url);
    // Empty input gives empty output from both measured and find.
    EXPECT_TRUE(finder.measured({}, true).empty());
    EXPECT_TRUE(finder.find({}).empty());
}

} // namespace
} // namespace brightnook

// The catalog scan end to end over sandbox trees: reading apps on a pool,
// finding and measuring leftovers on up to eight threads, progress, order.
#include "core/foundation/Patience.h"
#include "core/inventory/Catalog.h"
#include "core/inventory/LeftoverFinder.h"
#include "support/Sandbox.h"
#include "support/StallingFuse.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <thread>

namespace brightnook {
namespace {

using namespace brightnook::test;

// Records every progress call under a mutex, since the callback could be entered from any thread,
// together with the set of distinct thread ids that made those calls.
struct ProgressLog {
    std::mutex lock;
    std::vector<std::tuple<std::string, int, int>> calls;
    std::set<std::thread::id> threads;
    // The returned function captures this, so the log must outlive every scan it is handed to.
    Catalog::Progress function() {
        return [this](const InstalledApp& app, int done, int total) {
            std::lock_guard guard(lock);
            calls.emplace_back(app.name, done, total);
            threads.insert(std::this_thread::get_id());
        };
    }
};

TEST(Catalog, ScansMeasuresAndSortsReportsLeavingOutExcludedApps) {
    Sandbox box;
    // Plain byte order would put "App 10" before "App 9"; the expected order below needs
    // number-aware comparison.
    for (const auto& [name, id] :
         std::vector<std::pair<std::string, std::string>>{{"App 10", "com.example.ten"},
                                                          {"App 9", "com.example.nine"},
                                                          {"Acme Tool", "com.acme.tool"},
                                                          {"Excluded", "com.example.excluded"}})
        box.addApp({.name = name, .bundleID = id, .executable = "Main"});
    // A second app with the same display name, placed under the second application root, so that
    // two reports tie on name.
    box.addApp({.name = "Acme Tool", .bundleID = "com.acme.tool.second", .executable = "Main"},
               box.folder(box.paths().applicationRoots[1]));
    box.addApp({.name = "Unreadable"}); // no identifier: left out

    // 32 KiB of cache under the first Acme identifier, later checked for a measured size of at
    // least that much.
    box.file(box.userLibrary("Caches/com.acme.tool/data"), 32 * 1024);
    box.file(box.userLibrary("Preferences/com.example.ten.plist"), 100);
    box.file(box.userLibrary("Preferences/com.example.excluded.plist"), 100); // only the excluded app's
    // This matches no installed identifier, so it must appear in no report.
    box.file(box.userLibrary("Application Support/com.example.shared/x"));
    box.file(box.systemLibrary("LaunchDaemons/com.example.nine.helper.plist"));

    // Marks a folder as held up before the scan; the check at the end shows the scan starts from
    // an empty held-up list.
    Patience::heldUp("/from/an/earlier/scan");
    ProgressLog log;
    const std::vector<AppReport> reports = Catalog::scan(box.paths(), {"com.example.excluded"}, log.function());

    std::vector<std::string> names;
    for (const AppReport& report : reports) names.push_back(report.app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Acme Tool", "Acme Tool", "App 9", "App 10"}));

    // Four calls, one per reported app: the excluded app and the one without an identifier are not
    // counted in the total either.
    ASSERT_EQ(log.calls.size(), 4u);
    // Only the multiset of names is compared with the reports, so the order in which apps are
    // reported done may differ from the sorted order.
    std::multiset<std::string> progressed;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<1>(log.calls[i]), i + 1);
        EXPECT_EQ(std::get<2>(log.calls[i]), 4);
        progressed.insert(std::get<0>(log.calls[i]));
    }
    EXPECT_EQ(progressed, std::multiset<std::string>(names.begin(), names.end()));
    EXPECT_EQ(log.threads.size(), 1u); // progress is called from the scan's own thread

    for (const AppReport& report : reports) {
        EXPECT_GT(report.appSize, 0) << report.app.name;
        // The total is the app's own size plus the sum of its leftovers.
        EXPECT_EQ(report.totalSize(), report.appSize + report.leftoversSize());
        for (const Leftover& item : report.leftovers)
            EXPECT_EQ(item.url.find("excluded"), std::string::npos) << "an item only the excluded app owns";
    }
    // The two Acme Tool reports share a name, so which one comes first is not fixed; the one with
    // the shorter identifier owns the cache.
    const AppReport& acme = reports[0].app.bundleID == "com.acme.tool" ? reports[0] : reports[1];
    ASSERT_EQ(acme.leftovers.size(), 1u);
    EXPECT_GE(acme.leftovers[0].size, 32 * 1024);
    EXPECT_TRUE(acme.leftovers[0].lastModified);
    // Sorted order puts App 9 at index 2 and App 10 at index 3.
    EXPECT_EQ(reports[3].leftovers.size(), 1u); // App 10's preferences
    EXPECT_EQ(reports[2].leftovers.size(), 1u); // App 9's daemon
    EXPECT_TRUE(reports[3].leftovers[0].isSelectedByDefault());

    // The earlier scan's held-up folder is gone and nothing was logged.
    EXPECT_TRUE(Patience::stuck().empty());
    EXPECT_FALSE(std::filesystem::exists(box.paths().scanLog()));
}

TEST(Catalog, NothingToReport) {
    Sandbox box;
    ProgressLog log;
    EXPECT_TRUE(Catalog::scan(box.paths(), {}, log.function()).empty());
    box.addApp({.name = "Only", .bundleID = "com.example.only"});
    EXPECT_TRUE(Catalog::scan(box.paths(), {"com.example.only"}, log.function()).empty());
    // Exclusion compares case-sensitively, so an upper-case spelling still leaves the app
    // reported; no progress function is passed here.
    EXPECT_TRUE(Catalog::scan(box.paths(), {"COM.EXAMPLE.ONLY"}, nullptr).size() == 1); // exact match only
    // Canonically equivalent spellings are the same identifier.
    box.addApp({.name = "Cafe", .bundleID = "com.example.cafe\xCC\x81"});
    EXPECT_TRUE(Catalog::scan(box.paths(), {"com.example.only", "com.example.caf\xC3\xA9"}, log.function()).empty());
    // The one scan that found an app ran with nullptr, so the log never received a call.
    EXPECT_TRUE(log.calls.empty());
}

TEST(Catalog, ManyAppsAreAllReportedOnce) {
    Sandbox box;
    constexpr int count = 25; // more than the measuring width
    for (int i = 0; i < count; ++i) {
        box.addApp({.name = "App " + std::to_string(i), .bundleID = "com.example.app" + std::to_string(i)});
        box.file(box.userLibrary("Caches/com.example.app" + std::to_string(i) + "/x"), 10);
    }
    ProgressLog log;
    const auto reports = Catalog::scan(box.paths(), {}, log.function());
    ASSERT_EQ(reports.size(), std::size_t(count));
    // Index i holds "App i" only under number-aware order: by bytes, "App 10" through "App 19"
    // would sort before "App 2".
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(reports[i].app.name, "App " + std::to_string(i));
        EXPECT_EQ(reports[i].leftovers.size(), 1u);
        // Done counts rise by exactly one per call, even though measuring is spread over several
        // threads.
        EXPECT_EQ(std::get<1>(log.calls[i]), i + 1);
    }
}

TEST(Catalog, AProgressFunctionThatThrowsLeavesNoThreadBehind) {
    Sandbox box;
    for (int i = 0; i < 12; ++i)
        box.addApp({.name = "App " + std::to_string(i), .bundleID = "com.example.a" + std::to_string(i)});
    int calls = 0;
    // The second progress call throws; scan must return by rethrowing it rather than hang, and
    // calls staying at 2 shows no progress call follows the throw.
    EXPECT_THROW(Catalog::scan(box.paths(), {},
                               [&calls](const InstalledApp&, int, int) {
                                   if (++calls == 2) throw std::runtime_error("stop");
                               }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST(Catalog, UnreadableFoldersAndBundlesAreSkipped) {
    Sandbox box;
    ::chmod(box.root().c_str(), 0755);
    box.addApp({.name = "Readable", .bundleID = "com.example.readable"});
    // addApp returns the bundle's path, used below to close its Contents folder.
    const std::string locked = box.addApp({.name = "Locked", .bundleID = "com.example.locked"});
    // Mode 0: closed to their owner too, so the scan meets them closed
    // whether the suite runs as root (the scan then runs as nobody) or not.
    ::chmod((locked + "/Contents").c_str(), 0);
    // An app inside a folder that is then closed, so the scan cannot list it at all.
    box.addApp({.name = "Behind", .bundleID = "com.example.behind"}, box.folder(box.applications("Private")));
    ::chmod(box.applications("Private").c_str(), 0);
    // Caches is closed after this file is made, so the readable app's cache goes unseen while its
    // preferences stay visible.
    box.file(box.userLibrary("Caches/com.example.readable/x"));
    ::chmod(box.userLibrary("Caches").c_str(), 0);
    box.file(box.userLibrary("Preferences/com.example.readable.plist"));
    box.file(box.userLibrary("Logs/com.example.readable/deep/x"));
    ::chmod(box.userLibrary("Logs/com.example.readable/deep").c_str(), 0);

    const SystemPaths paths = box.paths();
    // The scan runs as nobody; paths is captured by value, and each failed check returns its own
    // code so the status names which one failed.
    const int status = runAsNobody([paths] {
        const auto reports = Catalog::scan(paths, {}, nullptr);
        if (reports.size() != 1 || reports[0].app.name != "Readable") return 1;
        if (reports[0].leftovers.size() != 2) return 2; // the preferences, and the logs folder it cannot enter
        // The logs folder comes first among the app's leftovers, ahead of the preferences.
        if (!reports[0].leftovers[0].url.ends_with("Logs/com.example.readable")) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(LeftoverFinder, AFolderThatStallsIsGivenUpOnAndThePassGoesOn) {
    Sandbox box;
    box.file(box.userLibrary("Preferences/com.acme.tool.plist"));
    // Mounts a file system at Caches that does not answer, so listing that folder stalls.
    StallingFuse fuse(box.folder(box.userLibrary("Caches")), true);
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);

    // Something held up already: the watchdog waits 1 second instead of 5.
    Patience::startOver();
    Patience::heldUp("/earlier");
    InstalledApp tool;
    tool.url = box.applications("Acme Tool.app");
    tool.name = "Acme Tool";
    tool.bundleID = "com.acme.tool";
    // No bundle is ever created for the tool; its name and identifier are enough for finding
    // leftovers.
    const auto found = LeftoverFinder(box.paths()).find({tool});
    fuse.unmount();

    ASSERT_EQ(found.count(tool.url), 1u);
    ASSERT_EQ(found.at(tool.url).size(), 1u);
    EXPECT_EQ(found.at(tool.url)[0].url, box.userLibrary("Preferences/com.acme.tool.plist"));
    // The stalled Caches folder is appended after the entry already held up, and the pass still
    // returned the preferences.
    EXPECT_EQ(Patience::stuck(), (std::vector<std::string>{"/earlier", box.userLibrary("Caches")}));
    Patience::startOver();
}

TEST(LeftoverFinder, HostileLaunchJobsNeitherHangNorCrashThePass) {
    Sandbox box;
    const std::string agents = box.folder(box.userLibrary("LaunchAgents"));
    // A FIFO with no writer, a link to an endless device, and a list opening 50,000 dictionaries
    // it never closes, each named after the app's identifier.
    ASSERT_EQ(::mkfifo((agents + "/com.acme.tool.fifo.plist").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (agents + "/com.acme.tool.zero.plist").c_str()), 0);
    std::string deep = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 50000; ++i) deep += "<dict><key>a</key>";
    writeFile(agents + "/com.acme.tool.deep.plist", deep);

    InstalledApp tool;
    tool.url = box.applications("Acme Tool.app");
    tool.name = "Acme Tool";
    tool.bundleID = "com.acme.tool";
    const auto found = LeftoverFinder(box.paths()).find({tool});
    // Unreadable as jobs, each is still an item of the app by its name.
    ASSERT_EQ(found.at(tool.url).size(), 3u);
    for (const Leftover& item : found.at(tool.url)) {
        // Each still matches by name with exact confidence, yet no launch label is taken from any
        // of them.
        EXPECT_EQ(item.confidence, MatchConfidence::exact);
        EXPECT_FALSE(item.launchLabel);
    }
}

TEST(AppReport, LastActivityLeavesOutFutureDates) {
    AppReport report;
    // A lastUsed later than now is ignored, and with no leftovers nothing else is left, so the
    // answer is nullopt.
    report.app.lastUsed = 2000; // in the future
    EXPECT_EQ(report.lastActivity(1000), std::nullopt);
    Leftover now("/x", LeftoverCategory::caches, MatchConfidence::name);
    now.lastModified = 1000;
    Leftover older = now;
    older.lastModified = 10;
    Leftover undated = now;
    undated.lastModified.reset();
    report.leftovers = {older, now, undated};
    // Among the leftovers the latest date not after now is 1000; the undated one is skipped.
    EXPECT_EQ(report.lastActivity(1000), 1000); // a date equal to now counts
    report.app.lastUsed = 500;
    // With now at 999 the leftover dated 1000 lies in the future; the candidates are lastUsed 500
    // and older's 10, so 500 wins.
    EXPECT_EQ(report.lastActivity(999), 500);
    report.leftovers.clear();
    // No leftovers sum to zero, leaving the total equal to the app size.
    EXPECT_EQ(report.leftoversSize(), 0);
    EXPECT_EQ(report.totalSize(), report.appSize);
}

} // namespace
} // namespace brightnook

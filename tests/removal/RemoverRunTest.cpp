/*
 * Drives Remover::remove over batches of apps and leftovers in the sandbox, checking which items
 * move straight to the Trash and which are staged into one privileged script. Each test sets
 * protectedPaths, or a custom RemoverEnvironment, to choose which paths the user cannot write. It
 * then runs remove with a runner that really runs, records or cancels the script, and compares the
 * recorder's events, the report's records and failures, and the script text. The checks cover
 * ordering (innermost items first, unprivileged moves before the prompt), the grouping of each
 * request's commands, stopping launch jobs, refusals, and that no work folder or carrier is left
 * in the support directory. The trash method and size accounting are tested last.
 */
#include "RemovalFixture.h"

#include "core/foundation/DiskUsage.h"
#include "core/removal/RootScript.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using namespace brightnook::test;

namespace {

// Counts matches that may overlap, because each search starts one past the last hit: "aa" in "aaa"
// counts 2.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The reason the Remover reports when the cancelling runner stands for a dismissed password
// prompt.
const std::string cancelledText = "The administrator password was not entered.";

} // namespace

using RemoverRun = RemovalSandbox;

TEST_F(RemoverRun, AllWritableGoesStraightToTheTrashInnermostFirstAndComesBack) {
    auto foo = makeApp("Foo");
    auto bar = makeApp("Bar");
    auto data = makeLeftover("Application Support/Foo/Data/", 4);
    auto support = makeLeftover("Application Support/Foo/", 8);
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist", 16);
    auto caches = makeLeftover("Caches/com.example.Foo/", 32);
    auto barCache = makeLeftover("Caches/com.example.Bar", 64);
    auto before = snapshot();
    // Every path is writable, so nothing is staged and the runner is never called.
    auto runner = recordingRunner();
    auto engine = remover(runner);
    // The sum covers top items only and is taken before removal: Data sits inside Foo's support
    // folder, so its bytes are already part of that folder's size.
    std::int64_t onDisk = 0;
    for (const auto& path : {foo.url, bar.url, support.url, prefs.url, caches.url, barCache.url})
        onDisk += DiskUsage::allocatedSize(path);

    // The folder is listed before the item inside it; the run still takes the item first.
    auto report = engine.remove({{foo, 100, {support, caches, data, prefs}}, {bar, 200, {barCache}}}, recorder());

    // Apps go first, each with its own item, then the leftovers; Data comes before its parent
    // support folder, and Bar's cache comes last with its app's request.
    EXPECT_EQ(events,
              (std::vector<std::string>{"app " + foo.url, "item " + foo.url, "app " + bar.url, "item " + bar.url,
                                        "item " + prefs.url, "item " + data.url, "item " + support.url,
                                        "item " + caches.url, "item " + barCache.url}));
    // Each item counts as it was when it moved, not at the sizes the scan gave:
    // the folder, moved after the item inside it, no longer holds that item.
    EXPECT_EQ(report.freedBytes(), onDisk);
    EXPECT_EQ(report.removedApps, (std::vector<InstalledApp>{foo, bar}));
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(runner->runCount(), 0u);
    // Every record was moved plainly, kept its own name inside the sandbox Trash and left its
    // original path empty.
    for (const auto& record : report.records) {
        EXPECT_FALSE(record.carrier);
        EXPECT_TRUE(isInside(record.trashed, *paths.trashOverride)) << record.trashed;
        EXPECT_EQ(lastComponent(record.trashed), lastComponent(record.original));
        EXPECT_FALSE(exists(record.original));
    }

    EXPECT_TRUE(engine.restore(report.records).empty());
    // Restore, with no prompt, brings the tree back; the comparison leaves out the Trash folder.
    EXPECT_EQ(snapshot({*paths.trashOverride}), before);
    EXPECT_EQ(runner->runCount(), 0u);
}

TEST_F(RemoverRun, MixedBatchStagesProtectedItemsWithOnePromptAndASharedLeftoverOnce) {
    auto foo = makeApp("Foo");
    auto bar = makeApp("Bar");
    auto shared = makeLeftover("Application Support/Shared/", 5);
    auto fooPrefs = makeLeftover("Preferences/com.example.Foo.plist", 6);
    auto barCache = makeLeftover("Caches/com.example.Bar/", 7);
    auto barLogs = makeLeftover("Logs/Bar/", 8);
    // Folders the user may not write; a file is protected by its folder.
    protectedPaths = {foo.url, shared.url, paths.userLibrary() + "/Preferences", barCache.url};
    auto before = snapshot();

    auto runner = shellRunner();
    std::vector<std::string> eventsAtPrompt;
    // The hook copies the events the moment the script is asked to run, showing what had moved
    // before the prompt.
    runner->onRun([&] { eventsAtPrompt = events; });
    auto engine = remover(runner);
    auto report = engine.remove({{foo, 10, {fooPrefs, shared}}, {bar, 20, {shared, barCache, barLogs}}}, recorder());

    ASSERT_EQ(runner->runCount(), 1u);
    const auto run = runner->runs()[0];
    EXPECT_EQ(run.prompt, "Brightnook needs to move protected items to the Trash.");
    // The script is the prelude followed at once by Foo's carry group.
    EXPECT_EQ(run.script.rfind(std::string(RootScript::prelude) + "{ carry ", 0), 0u);
    // Shared is listed in both requests but carried only once.
    EXPECT_EQ(occurrences(run.script, " " + RootScript::quote("Shared") + " "), 1u);
    EXPECT_EQ(occurrences(run.script, "; } && { "), 1u); // only Foo's request is grouped
    // Bar needs no rights: it is in the Trash before the prompt.
    EXPECT_EQ(eventsAtPrompt, (std::vector<std::string>{"app " + bar.url, "item " + bar.url}));

    // The streamed message reads the first failure only when the expectation fails, so it is never
    // reached when the list is empty.
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].url << ": " << report.failures[0].reason;
    // Records follow the order of the moves: Bar before the prompt, then the staged items, then
    // Bar's writable logs after the script.
    EXPECT_EQ(originals(report.records),
              (std::vector<std::string>{bar.url, foo.url, fooPrefs.url, shared.url, barCache.url, barLogs.url}));
    // Foo's record is second; its carrier is named after the app and holds Foo.app whole.
    const auto& fooRecord = report.records[1];
    ASSERT_TRUE(fooRecord.carrier);
    EXPECT_EQ(lastComponent(*fooRecord.carrier), "Foo (from Brightnook)");
    EXPECT_EQ(fooRecord.trashed, *fooRecord.carrier + "/Foo.app");
    EXPECT_TRUE(exists(fooRecord.trashed + "/Contents/Info.plist"));
    EXPECT_EQ(lastComponent(*report.records[2].carrier), "com.example.Foo.plist (from Brightnook)");
    EXPECT_FALSE(report.records[5].carrier);
    // Every carrier reached the Trash: no work folder is left.
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());

    // Putting back the carried items takes one more prompt, with its own text.
    auto failures = engine.restore(report.records);
    EXPECT_TRUE(failures.empty()) << failures[0].url << ": " << failures[0].reason;
    ASSERT_EQ(runner->runCount(), 2u);
    EXPECT_EQ(runner->runs()[1].prompt, "Brightnook needs to put back what it moved to the Trash.");
    // Outside the Trash and the support folder, the tree matches its state before removal.
    EXPECT_EQ(snapshot({*paths.trashOverride, paths.supportDirectory()}), before);
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());
}

TEST_F(RemoverRun, CancelledPromptLeavesProtectedItemsAndTheirRequestsInPlace) {
    auto foo = makeApp("Foo");
    auto bar = makeApp("Bar");
    auto fooCache = makeLeftover("Caches/com.example.Foo");
    auto barPrefs = makeLeftover("Preferences/com.example.Bar.plist");
    auto barLogs = makeLeftover("Logs/Bar");
    protectedPaths = {foo.url, paths.userLibrary() + "/Preferences"};
    auto runner = cancellingRunner();
    auto report = remover(runner).remove({{foo, 1, {fooCache}}, {bar, 1, {barPrefs, barLogs}}}, recorder());

    EXPECT_EQ(runner->runCount(), 1u);
    // Bar moves first without rights; Foo and Bar's plist then fail with the cancelled text, and
    // Bar's writable logs still move afterward.
    EXPECT_EQ(events,
              (std::vector<std::string>{"app " + bar.url, "item " + bar.url, "failed " + foo.url + ": " + cancelledText,
                                        "failed " + barPrefs.url + ": " + cancelledText, "item " + barLogs.url}));
    // Foo's cache is writable, yet it stays and gets no event, because its app was not removed.
    for (const auto& kept : {foo.url, fooCache.url, barPrefs.url}) EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty()); // carriers and work folder removed
}

TEST_F(RemoverRun, RefusedAndVanishedAppsTouchNoneOfTheirLeftovers) {
    auto foo = makeApp("Foo");
    InstalledApp outside = foo;
    outside.url = dir / "home/Documents/Evil.app";
    writeFile(outside.url + "/Contents/Info.plist", "x");
    InstalledApp gone = makeApp("Gone");
    std::filesystem::remove_all(gone.url);
    auto outsideLeftover = makeLeftover("Caches/com.example.Evil");
    auto goneLeftover = makeLeftover("Caches/com.example.Gone");
    auto good = makeLeftover("Caches/com.example.Foo");
    writeFile(dir / "home/Documents/notes.txt", "mine");
    // A leftover in the user's Documents, a place the Remover refuses to touch.
    Leftover refused(dir / "home/Documents/notes.txt", LeftoverCategory::appData, MatchConfidence::exact);

    auto report = remover(recordingRunner())
                      .remove({{outside, 1, {outsideLeftover}}, {foo, 1, {refused, good}}, {gone, 1, {goneLeftover}}},
                              recorder());

    // Both refusals are reported before any move; Foo still goes with its good leftover, while the
    // vanished app fails with the system's own message.
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            "failed " + outside.url + ": This location is protected and Brightnook never touches it.",
            "failed " + refused.url + ": This location is protected and Brightnook never touches it.", "app " + foo.url,
            "item " + foo.url, "failed " + gone.url + ": No such file or directory", "item " + good.url}));
    for (const auto& kept : {outside.url, outsideLeftover.url, goneLeftover.url, refused.url})
        EXPECT_TRUE(exists(kept)) << kept;
}

TEST_F(RemoverRun, StagingScriptGroupsByRequestAndStopsSystemDaemonsFirst) {
    auto foo = makeApp("Foo");
    auto bar = makeApp("Bar");
    // The daemon is made with true and the agent with false; only the daemon's label reaches a
    // system bootout below.
    auto daemon = makeLeftover("LaunchDaemons/com.example.daemon.plist", 1, "com.example.daemon", true);
    auto agent = makeLeftover("LaunchAgents/com.example.agent.plist", 1, "com.example.agent", false);
    // The apostrophe in the name exercises the script's quoting.
    auto barOne = makeLeftover("Caches/it's Bar");
    auto barTwo = makeLeftover("Logs/Bar");
    for (const char* folder : {"LaunchDaemons", "LaunchAgents", "Caches", "Logs"})
        protectedPaths.insert(paths.userLibrary() + "/" + folder);
    // With all four Library folders and Foo protected, every item of both requests is staged.
    protectedPaths.insert(foo.url);
    auto runner = recordingRunner(); // records the script and moves nothing
    auto report = remover(runner).remove({{foo, 1, {daemon, agent}}, {bar, 1, {barOne, barTwo}}}, recorder());

    ASSERT_EQ(runner->runCount(), 1u);
    std::string script = runner->runs()[0].script;
    std::string library = paths.userLibrary();
    std::string barPart = "carry " + RootScript::quote(library + "/Caches") + " ";
    EXPECT_EQ(occurrences(script, "/bin/launchctl"), 0u); // the stub's path stands in for it
    EXPECT_EQ(occurrences(script, RootScript::quote("system/com.example.daemon")), 1u);
    // Foo's request forms brace groups joined by &&, and the group holding the daemon's stop and
    // carry follows one of them.
    EXPECT_NE(script.find("; } && { " + launchControl + " bootout 'system/com.example.daemon' 2>/dev/null; carry " +
                          RootScript::quote(library + "/LaunchDaemons") + " "),
              std::string::npos)
        << script;
    EXPECT_EQ(occurrences(script, "bootout"), 1u);                          // a user agent is not stopped by the script
    // A plain "; " after the closing brace, not &&, shows Bar's commands do not depend on Foo's.
    EXPECT_NE(script.find("; }; " + barPart), std::string::npos) << script; // Bar's commands stand alone
    // Only Foo's two groups open braces after the prelude.
    EXPECT_EQ(occurrences(script.substr(RootScript::prelude.size()), "{ "), 2u);

    // Nothing moved, so every staged item fails with the plain reason, and no carrier stays.
    for (const auto& item : {foo.url, barOne.url, barTwo.url})
        EXPECT_NE(std::find(events.begin(), events.end(), "failed " + item + ": The item could not be moved."),
                  events.end())
            << item;
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());
}

TEST_F(RemoverRun, CarrierThatCannotBeMadeLeavesTheItemInPlaceWithoutAPrompt) {
    auto foo = makeApp("Foo");
    protectedPaths = {foo.url};
    // A plain file at the Trash override path keeps any carrier from being made.
    writeFile(*paths.trashOverride, "not a folder");
    auto runner = shellRunner();
    auto report = remover(runner).remove({{foo, 1, {}}}, recorder());

    EXPECT_EQ(runner->runCount(), 0u);
    const std::string reason = std::make_error_code(std::errc::not_a_directory).message();
    // Foo fails before any prompt, with the not-a-directory text, and stays whole.
    EXPECT_EQ(events, (std::vector<std::string>{"failed " + foo.url + ": " + reason}));
    EXPECT_EQ(readFile(foo.url + "/Contents/Info.plist"), "<plist>com.example.Foo</plist>");
}

TEST_F(RemoverRun, ProtectedAppListedTwiceMovesOnceAndLeavesNothingInTheWorkFolder) {
    auto foo = makeApp("Foo");
    protectedPaths = {foo.url};
    auto runner = shellRunner();
    auto report = remover(runner).remove({{foo, 1, {}}, {foo, 1, {}}}, recorder());

    EXPECT_EQ(runner->runCount(), 1u);
    // The second listing finds Foo already gone after the script and fails with the plain reason,
    // without a second prompt.
    EXPECT_EQ(events,
              (std::vector<std::string>{"app " + foo.url, "item " + foo.url,
                                        "failed " + foo.url + ": The item could not be moved."}));
    // Only one record is made, and its trashed copy is complete.
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_EQ(readFile(report.records[0].trashed + "/Contents/Info.plist"), "<plist>com.example.Foo</plist>");
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());
}

TEST_F(RemoverRun, ItemWhosePlaceIsTakenAgainRightAfterTheScriptStillCountsAsMoved) {
    // A running app writes its preferences anew the moment the old file has gone.
    struct RewritingRunner final : PrivilegedRunner {
        std::string path;
        // Runs the real script through a shell runner, then at once writes a new file at path, as
        // a running app would.
        std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
            auto error = shellRunner()->run(script, prompt);
            writeFile(path, "written again");
            return error;
        }
    };
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    auto runner = std::make_shared<RewritingRunner>();
    runner->path = prefs.url;
    auto report = remover(runner).remove({{foo, 1, {prefs}}}, recorder());

    // The plist still counts as moved even though its path is taken again by the time the script
    // returns.
    EXPECT_EQ(events, (std::vector<std::string>{"app " + foo.url, "item " + foo.url, "item " + prefs.url}));
    ASSERT_EQ(report.records.size(), 2u);
    EXPECT_EQ(readFile(report.records[1].trashed), "leftover Preferences/com.example.Foo.plist");
    EXPECT_EQ(readFile(prefs.url), "written again");
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());
}

TEST_F(RemoverRun, UserJobsStopOnlyForAppsThatAreGoneAndOnlyWithTheRealTrash) {
    auto foo = makeApp("Foo");
    auto agent = makeLeftover("LaunchAgents/com.example.agent.plist", 1, "com.example.agent", false);
    auto daemon = makeLeftover("LaunchDaemons/com.example.daemon.plist", 1, "com.example.daemon", true);
    auto bar = makeApp("Bar");
    auto barAgent = makeLeftover("LaunchAgents/com.example.bar.plist", 1, "com.example.bar", false);
    // Foo is writable and has a user agent and a system daemon; Bar is protected and has its own
    // agent.
    protectedPaths = {bar.url};

    auto baz = makeApp("Baz");
    auto bazAgent = makeLeftover("LaunchAgents/com.example.baz.plist", 1, "com.example.baz", false);
    // A Remover made without the extra argument, using the Trash override, removes Baz's agent
    // without writing to the launch log.
    remover(recordingRunner()).remove({{baz, 1, {bazAgent}}}, recorder());
    EXPECT_FALSE(exists(bazAgent.url));
    EXPECT_FALSE(exists(launchLog)); // the Trash override skips launch control

    auto report =
        remover(cancellingRunner(), true).remove({{foo, 1, {agent, daemon}}, {bar, 1, {barAgent}}}, recorder());
    (void)report;
    // Only Foo's user agent is stopped, in the current user's gui domain: Bar stayed after the
    // cancelled prompt, and Foo's daemon would have been stopped only by the script, which never
    // ran.
    EXPECT_EQ(readFile(launchLog), "bootout gui/" + std::to_string(::getuid()) + "/com.example.agent\n");
}

TEST_F(RemoverRun, StagingThatCannotPrepareAnItemRunsNothingAndRemovesItsFolders) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    auto logs = makeLeftover("Logs/Foo");
    const std::string logsFolder = paths.userLibrary() + "/Logs";
    RemoverEnvironment environment;
    // Logs is protected, and it disappears while the privilege test looks at it, so
    // its item's folder cannot be resolved when its command is built.
    environment.canWrite = [&](const std::string& path) {
        if (path == foo.url) return false;
        if (path == logsFolder) {
            std::filesystem::rename(logsFolder, logsFolder + "-elsewhere");
            return false;
        }
        return !isInside(path, paths.userLibrary() + "/Preferences") && path != paths.userLibrary() + "/Preferences";
    };
    auto runner = shellRunner();
    Remover engine(paths, runner, environment);
    auto report = engine.remove({{foo, 1, {prefs, logs}}}, recorder());

    EXPECT_EQ(runner->runCount(), 0u);
    const std::string reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
    // The whole Foo request fails with the no-such-file text, and no script runs.
    EXPECT_EQ(events, (std::vector<std::string>{"failed " + foo.url + ": " + reason}));
    EXPECT_TRUE(exists(foo.url));
    EXPECT_TRUE(exists(prefs.url));
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty()); // the carriers made before are gone
}

TEST_F(RemoverRun, TrashOverrideGivesEveryItemAFolderOfItsOwn) {
    writeFile(dir / "one/same", "one");
    writeFile(dir / "two/same", "two");
    auto engine = remover(recordingRunner());
    auto first = engine.trash(dir / "one/same");
    auto second = engine.trash(dir / "two/same");
    ASSERT_TRUE(first && second);
    // Two files named "same" land in separate folders, so the shared name does not clash and each
    // keeps it.
    EXPECT_NE(deletingLastComponent(first->location), deletingLastComponent(second->location));
    EXPECT_EQ(readFile(first->location), "one");
    EXPECT_EQ(readFile(second->location), "two");
    EXPECT_EQ(lastComponent(second->location), "same");

    auto failed = engine.trash(dir / "missing");
    EXPECT_FALSE(failed);
    // Three folders: two for the moved files and one left empty by the failed move.
    EXPECT_EQ(entriesBelow(*paths.trashOverride).size(), 3u); // the failed move's folder stays, empty
}

TEST_F(RemoverRun, ItemsCountAtTheSizeTheyHaveWhenTheyMove) {
    auto foo = makeApp("Foo");
    auto grown = makeLeftover("Caches/com.example.Foo.log", 1);
    auto carried = makeLeftover("Preferences/com.example.Foo.plist", 1);
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    // Both grow to 5 MiB after the scan measured them at one byte.
    const std::string mebibytes(5 << 20, 'x');
    writeFile(grown.url, mebibytes);
    writeFile(carried.url, mebibytes);
    auto report = remover(shellRunner(), true).remove({{foo, 1, {grown, carried}}}, {});

    ASSERT_TRUE(report.failures.empty()) << report.failures[0].reason;
    ASSERT_EQ(report.records.size(), 3u);
    for (const auto& record : report.records) {
        if (record.original == foo.url) continue;
        EXPECT_GE(record.size, 5 << 20) << record.original;
        // Each leftover's size equals the allocated size at its Trash place, so it was measured
        // when it moved, not at the one byte the scan recorded.
        EXPECT_EQ(record.size, DiskUsage::allocatedSize(record.trashed)) << record.original;
    }
    EXPECT_GE(report.freedBytes(), 10 << 20);
}

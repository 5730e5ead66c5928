/*
 * Exercises the Remover's put back (restore) and delete-for-good (purge) paths, plus its
 * needsPrivileges check, inside the RemovalSandbox fixture. Each test first removes a made-up app
 * with leftovers, and uses protectedPaths to choose which items travel inside carriers and which
 * move straight to the sandbox Trash. The RemovalRecords that remove returns are then passed to
 * restore or purge, and the shell, recording or cancelling runner decides whether a privileged
 * script really runs. The checks cover the failure list and its reasons, what stays in the Trash,
 * how many prompts ran, and whether any work folder is left in the support directory.
 */
#include "RemovalFixture.h"

#include "core/platform/Trash.h"
#include "core/removal/RootScript.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using namespace brightnook::test;

namespace {} // namespace

using RemoverRestore = RemovalSandbox;

// Foo's own folder is writable, so it goes straight to the Trash, while the plist sits in a
// protected folder and is carried; restore must then refuse both because new files hold their
// names.
TEST_F(RemoverRestore, OccupiedOriginalsKeepTheirNewItemsAndOursStayInTheTrash) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    auto runner = shellRunner();
    auto engine = remover(runner);
    auto report = engine.remove({{foo, 1, {prefs}}}, recorder());
    ASSERT_EQ(report.records.size(), 2u);
    // A carrier on the second record shows the plist went through the privileged script rather
    // than a plain move.
    ASSERT_TRUE(report.records[1].carrier);

    writeFile(foo.url, "a new Foo");
    writeFile(prefs.url, "new prefs");
    // The shell runner really runs the put-back script here, so the plist's failure comes from the
    // shell, not from a check made beforehand.
    auto failures = engine.restore(report.records);
    ASSERT_EQ(failures.size(), 2u);
    // The carried item's command was the script's last, so the script's error is the reason.
    EXPECT_EQ(failures[0],
              (RemovalFailure{foo.url, "Another item now has its name where it was, so it stays in the Trash."}));
    EXPECT_EQ(failures[1].url, prefs.url);
    EXPECT_EQ(failures[1].reason, "The administrator script failed with status 1.");
    EXPECT_EQ(readFile(foo.url), "a new Foo");
    EXPECT_EQ(readFile(prefs.url), "new prefs");
    // Both items stay where remove left them, and the plist keeps its old content inside its
    // carrier.
    EXPECT_TRUE(exists(report.records[0].trashed));
    EXPECT_EQ(readFile(report.records[1].trashed), "leftover Preferences/com.example.Foo.plist");
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());

    // Once the places are free again, both come back from where they waited.
    ::unlink(foo.url.c_str());
    ::unlink(prefs.url.c_str());
    // The same records can be passed to restore again; the failed first attempt does not use them
    // up.
    EXPECT_TRUE(engine.restore(report.records).empty());
    EXPECT_EQ(readFile(prefs.url), "leftover Preferences/com.example.Foo.plist");
    EXPECT_EQ(readFile(foo.url + "/Contents/Info.plist"), "<plist>com.example.Foo</plist>");
    // Once its only item is back, the emptied carrier is deleted too.
    EXPECT_FALSE(exists(*report.records[1].carrier));
}

TEST_F(RemoverRestore, CancelledPutBackReturnsEveryCarrierToTheTrash) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    // Foo itself is protected as well, so both records have carriers and both need the script to
    // come back.
    protectedPaths = {foo.url, paths.userLibrary() + "/Preferences"};
    auto report = remover(shellRunner()).remove({{foo, 1, {prefs}}}, recorder());
    ASSERT_EQ(report.records.size(), 2u);

    // A fresh Remover is used, so the records alone carry everything restore needs.
    auto failures = remover(cancellingRunner()).restore(report.records);
    const std::string cancelled = "The administrator password was not entered.";
    // Failures come in reverse record order, the plist before the app, and both carry the
    // cancelled text.
    EXPECT_EQ(failures, (std::vector<RemovalFailure>{{prefs.url, cancelled}, {foo.url, cancelled}}));
    for (const auto& record : report.records) EXPECT_TRUE(exists(record.trashed)) << record.trashed;
    EXPECT_FALSE(exists(foo.url));
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());
}

TEST_F(RemoverRestore, MissingParentFoldersAreMadeAgain) {
    auto foo = makeApp("Foo");
    auto nested = makeLeftover("Application Support/Vendor/Foo");
    auto report = remover(recordingRunner()).remove({{foo, 1, {nested}}}, recorder());
    ASSERT_EQ(report.records.size(), 2u);
    ::rmdir((paths.userLibrary() + "/Application Support/Vendor").c_str());
    EXPECT_TRUE(remover(recordingRunner()).restore(report.records).empty());
    EXPECT_EQ(readFile(nested.url), "leftover Application Support/Vendor/Foo");
}

TEST_F(RemoverRestore, DeleteForGoodSparesWhatMerelyTookTheName) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    auto cache = makeLeftover("Caches/com.example.Foo");
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    auto runner = shellRunner();
    // Three records come back in the order app, carried plist, cache; the failure list below
    // reverses that order.
    auto report = remover(runner).remove({{foo, 1, {prefs, cache}}}, recorder());
    ASSERT_EQ(report.records.size(), 3u);
    const auto& app = report.records[0];
    const auto& carried = report.records[1];
    ASSERT_TRUE(carried.carrier);

    // The Trash is emptied behind our back and other items arrive under the same names.
    std::filesystem::remove_all(app.trashed);
    // Removing the carrier also removes the carried plist, because the plist's trashed path lies
    // inside it.
    std::filesystem::remove_all(*carried.carrier);
    // Strangers now sit at both old Trash paths, so a purge that went by path alone would delete
    // them.
    writeFile(app.trashed, "someone else's Foo.app");
    writeFile(carried.trashed, "someone else's plist");
    ::unlink(report.records[2].trashed.c_str()); // simply gone

    // Taken before purge and restore so the last check can show that neither ran a script.
    auto runs = runner->runCount();
    // Purge reports no failures, yet the strangers survive and the missing cache is not reported
    // either.
    EXPECT_TRUE(remover(runner).purge(report.records).empty());
    EXPECT_EQ(readFile(app.trashed), "someone else's Foo.app");
    EXPECT_EQ(readFile(carried.trashed), "someone else's plist");

    // Restore, unlike purge, reports each item that is missing, in reverse record order: cache,
    // plist, then app.
    auto failures = remover(runner).restore(report.records);
    const std::string gone = "It is no longer in the Trash.";
    EXPECT_EQ(failures, (std::vector<RemovalFailure>{{cache.url, gone}, {prefs.url, gone}, {foo.url, gone}}));
    EXPECT_EQ(runner->runCount(), runs); // no prompt for any of it
    EXPECT_FALSE(exists(foo.url));
    EXPECT_FALSE(exists(prefs.url));
}

TEST_F(RemoverRestore, DeleteForGoodRemovesWholeCarriersWithoutAPromptWhenTheUserMay) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {foo.url, paths.userLibrary() + "/Preferences"};
    auto report = remover(shellRunner()).remove({{foo, 1, {prefs}}}, recorder());
    ASSERT_EQ(report.records.size(), 2u);

    auto runner = recordingRunner();
    // Both items were carried during removal, but their carriers in the sandbox Trash are writable
    // by the user, so purging them needs no script.
    EXPECT_TRUE(remover(runner).purge(report.records).empty());
    EXPECT_EQ(runner->runCount(), 0u);
    for (const auto& record : report.records) EXPECT_FALSE(exists(*record.carrier));
    // The sandbox Trash keeps one folder per item, and each of these folders must be empty once
    // its carrier is deleted.
    for (const auto& uuidFolder : entriesBelow(*paths.trashOverride))
        EXPECT_TRUE(entriesBelow(*paths.trashOverride + "/" + uuidFolder).empty());
    // Empty record lists produce no failures for either call and never prompt.
    EXPECT_TRUE(remover(runner).purge({}).empty());
    EXPECT_TRUE(remover(runner).restore({}).empty());
    EXPECT_EQ(runner->runCount(), 0u);
}

TEST_F(RemoverRestore, ProtectedCarrierTheScriptCannotDeleteStaysInTheTrash) {
    // A carrier holding a folder its owner cannot empty, deleted as a user who
    // cannot delete it: the user's delete fails, the script is asked, the carrier stays.
    ::chmod(dir.path().c_str(), 0777);
    std::string carrier = *paths.trashOverride + "/UUID/Foo (from Brightnook)";
    writeFile(carrier + "/Foo.app/Contents/Info.plist", "x");
    for (const auto& path : {*paths.trashOverride, *paths.trashOverride + "/UUID", carrier, carrier + "/Foo.app"})
        ::chmod(path.c_str(), 0777);
    ::chmod((carrier + "/Foo.app/Contents").c_str(), 0555); // owned by root: nobody cannot empty it
    // Identities are read from the items actually on disk, so the hand-built record describes this
    // very carrier and its item.
    auto carrierIdentity = platform::identityOf(carrier);
    auto itemIdentity = platform::identityOf(carrier + "/Foo.app");
    ASSERT_TRUE(carrierIdentity && itemIdentity);
    RemovalRecord record{
        dir / "Applications/Foo.app",
        carrier + "/Foo.app",
        1,
        carrier,
        TrashIdentity{carrierIdentity->device, carrierIdentity->inode, carrierIdentity->birth, {}},
        CarriedItem{dir / "Applications", {}, {itemIdentity->device, itemIdentity->inode, itemIdentity->birth}}};

    // A script that ran says why the carrier stayed; one that was cancelled
    // or stopped says so.
    const std::string stopped = "The administrator script was stopped by signal 9.";
    // Each pair holds a runner that never deletes anything and the reason purge must then report.
    for (const auto& [stopping, reason] : std::vector<std::pair<std::shared_ptr<ScriptRunner>, std::string>>{
             {cancellingRunner(), "The administrator password was not entered."}, {failingRunner(stopped), stopped}}) {
        // runAsNobody returns the child's exit status, so the lambda encodes its first failed
        // check as a small number, and 0 means every check held.
        int status = runAsNobody([&] {
            auto failures = remover(stopping).purge({record});
            if (failures.size() != 1) return 1;
            std::printf("%s\n", failures[0].reason.c_str());
            return failures[0].reason == reason && exists(carrier + "/Foo.app/Contents/Info.plist") ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << reason;
    }
    // A recording runner builds and records the script but runs nothing, so the script text can be
    // checked while the carrier stays.
    auto runner = recordingRunner();
    int status = runAsNobody([&] {
        auto failures = remover(runner).purge({record});
        if (failures.size() != 1) return 1;
        if (failures[0].reason != "Linux protects it: to delete it, empty the Trash from the file manager.") return 2;
        if (runner->runCount() != 1) return 3;
        const auto run = runner->runs()[0];
        if (run.prompt != "Brightnook needs to delete protected items for good.") return 4;
        // The script deletes the carrier where it lies, from its fixed folder.
        std::string expected = "erase " + RootScript::quote(*paths.trashOverride + "/UUID") + " " +
            RootScript::quote("Foo (from Brightnook)") + " ";
        // The match must land exactly at the end of the prelude, so the erase command is the first
        // command in the script.
        if (run.script.find(expected) != RootScript::prelude.size()) return 5;
        if (!exists(carrier + "/Foo.app/Contents/Info.plist")) return 7;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(RemoverRestore, NeedsPrivilegesFollowsWriteAccess) {
    ::chmod(dir.path().c_str(), 0755);
    makeFolders(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    makeFolders(dir / "rootonly");
    writeFile(dir / "rootonly/file", "x");
    ::chmod((dir / "rootonly").c_str(), 0555); // closed to its owner too, when the suite is not root
    // An app folder closed to writing is expected to need privileges even though its parent is
    // open.
    makeFolders(dir / "open/Locked.app");
    ::chmod((dir / "open/Locked.app").c_str(), 0555);
    // A read-only file in an open folder is expected not to need them, while the file in the
    // closed folder does: for a file, its folder's write access decides.
    writeFile(dir / "open/readonly", "x");
    ::chmod((dir / "open/readonly").c_str(), 0444);
    ::symlink((dir / "nowhere").c_str(), (dir / "open/dangling").c_str());

    // The engine is built before runAsNobody, so the child inherits it and its checks run as
    // nobody.
    Remover engine(paths, recordingRunner()); // the system's own write check
    int status = runAsNobody([&] {
        struct Case {
            std::string path;
            bool expected;
        } cases[] = {
            {dir / "missing", false},        {dir / "open/dangling", false}, {dir / "rootonly/file", true},
            {dir / "open/Locked.app", true}, {dir / "open/readonly", false},
        };
        // Each case owns one bit of the status; with five cases a status of 8 means only the
        // fourth, Locked.app, gave the wrong answer.
        int bit = 1, failed = 0;
        for (const auto& c : cases) {
            if (engine.needsPrivileges(c.path) != c.expected) failed |= bit;
            bit <<= 1;
        }
        return failed;
    });
    EXPECT_EQ(status, 0) << "bit mask of the failing cases";
}

TEST_F(RemoverRestore, PutBackReturnsOnlyTheVeryItemItsCarrierHeld) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    auto report = remover(shellRunner()).remove({{foo, 1, {prefs}}}, recorder());
    ASSERT_EQ(report.records.size(), 2u);
    const auto carried = report.records[1];
    ASSERT_TRUE(carried.carrier && carried.carried);
    const std::string ours = "leftover Preferences/com.example.Foo.plist";

    // Another item put in the carrier's place of ours is no longer ours to put back.
    ASSERT_EQ(::rename(carried.trashed.c_str(), (carried.trashed + ".aside").c_str()), 0);
    // A stranger now holds the trashed path, while ours waits beside it under the .aside name.
    writeFile(carried.trashed, "SWAPPED IN");
    auto runner = shellRunner();
    // Restore finds the stranger before any script is built and reports the plist as gone, so no
    // prompt runs.
    EXPECT_EQ(remover(runner).restore({carried}),
              (std::vector<RemovalFailure>{{prefs.url, "It is no longer in the Trash."}}));
    EXPECT_EQ(runner->runCount(), 0u);

    // Swapped while the prompt is shown: the script checks the item it moved, and
    // moves a stranger back into the carrier.
    ::unlink(carried.trashed.c_str());
    // Ours is back in its place, so the check made before the script passes and the script is
    // reached.
    ASSERT_EQ(::rename((carried.trashed + ".aside").c_str(), carried.trashed.c_str()), 0);
    // The hook fires when the runner is asked to run, so the swap lands between the Remover's own
    // check and the script's check.
    runner->onRun([&] {
        ::rename(carried.trashed.c_str(), (carried.trashed + ".aside").c_str());
        writeFile(carried.trashed, "SWAPPED IN");
    });
    auto failures = remover(runner).restore({carried});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].url, prefs.url);
    // The script moved the stranger back into the carrier, so neither the stranger nor ours
    // reaches the plist's place.
    EXPECT_FALSE(exists(prefs.url));
    EXPECT_EQ(readFile(carried.trashed), "SWAPPED IN");
    EXPECT_EQ(readFile(carried.trashed + ".aside"), ours);

    // With ours in its place again, it comes back.
    ::unlink(carried.trashed.c_str());
    ASSERT_EQ(::rename((carried.trashed + ".aside").c_str(), carried.trashed.c_str()), 0);
    // The hook is cleared so the last run swaps nothing.
    runner->onRun([] {});
    EXPECT_TRUE(remover(runner).restore({carried}).empty());
    EXPECT_EQ(readFile(prefs.url), ours);
}

// The sandbox Trash keeps each item in a folder of its own: putting the item
// back or deleting it for good takes that folder too.
TEST_F(RemoverRestore, NoEmptyFoldersStayInTheSandboxTrash) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    auto cache = makeLeftover("Caches/com.example.Foo");
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    auto engine = remover(shellRunner());
    const std::string trash = *paths.trashOverride;

    auto report = engine.remove({{foo, 1, {prefs, cache}}}, recorder());
    ASSERT_EQ(report.records.size(), 3u);
    // The Trash holds folders after removal, so the empty result below means restore removed them.
    ASSERT_FALSE(entriesBelow(trash).empty());
    EXPECT_TRUE(engine.restore(report.records).empty());
    EXPECT_EQ(entriesBelow(trash), std::vector<std::string>{});

    // Restore put every item back, so the same request can be removed again for the purge round.
    report = engine.remove({{foo, 1, {prefs, cache}}}, recorder());
    ASSERT_EQ(report.records.size(), 3u);
    EXPECT_TRUE(engine.purge(report.records).empty());
    EXPECT_EQ(entriesBelow(trash), std::vector<std::string>{});
}

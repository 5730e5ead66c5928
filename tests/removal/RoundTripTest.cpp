/*
 * Checks that the removal engine moves leftovers with hostile names out of the way and puts every
 * byte back on restore. It tests two routes: the desktop trash, and administrator scripts run
 * through a real shell. It also checks that the gio and trash-list tools share one trash folder
 * with the engine without either taking the other's items, and that removal records encode and
 * decode losslessly. Each round-trip test builds the same requests from hostileNames and snapshots
 * the sandbox before removing. It then requires the snapshot after restore to match.
 */
#include "RemovalFixture.h"

#include "core/platform/Process.h"
#include "core/platform/Trash.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace brightnook;
using namespace brightnook::test;

namespace {

// Names a shell, a parser or a careless cut would get wrong.
const std::vector<std::string> hostileNames = {
    "it's \"quoted\"",
    "$(touch pwned)",
    "`touch pwned`",
    "line\nbreak\n",
    "-rf --",
    "not utf8 \xff\xfe\x80",
    "back\\slash * ? [a] ~ & ; |",
    std::string(255, 'L'),
    std::string(252, 'e') + "\xC3\xA9", // 254 bytes ending in a two-byte letter
};

// Sandbox fixture whose only addition is building the hostile requests and naming the hostile
// folder both round-trip tests rely on.
class RoundTrip : public RemovalSandbox {
protected:
    // One leftover per hostile name in Caches (files of several modes, a folder
    // with hostile children, a dangling link), and an app with a hostile name.
    std::vector<RemovalRequest> hostileRequests() {
        // The app itself also carries quotes, a command substitution and backticks, so its own
        // path is hostile too.
        auto app = makeApp("it's $(x) `y`");
        std::vector<Leftover> leftovers;
        // Modes cycle by index modulo 4: index 0 gets 0600, index 3 gets the read-only 0444, and
        // index 5 wraps round to 0640.
        mode_t modes[] = {0600, 0640, 0755, 0444};
        for (std::size_t i = 0; i < hostileNames.size(); ++i) {
            std::string path = paths.userLibrary() + "/Caches/" + hostileNames[i];
            // Index 2 becomes a folder rather than a file. Its children reuse names 0 and 3, and
            // name 3 in turn holds a nested "deeper" file.
            if (i == 2) {
                writeFile(path + "/" + hostileNames[0], "child");
                writeFile(path + "/" + hostileNames[3] + "/deeper", "deeper");
            } else if (i == 4) {
                // Index 4 becomes a link to a target that does not exist. Caches must exist first
                // because symlink creates no parent folders.
                makeFolders(paths.userLibrary() + "/Caches");
                ::symlink("/nonexistent/target", path.c_str());
            } else {
                writeFile(path, "content of " + hostileNames[i]);
                ::chmod(path.c_str(), modes[i % 4]);
            }
            // One exact Caches leftover per hostile name, so nine here. The extra leftover below
            // and the app bring the record count to hostileNames.size() + 2, which is 11.
            leftovers.push_back(Leftover(path, LeftoverCategory::caches, MatchConfidence::exact));
        }
        // An item inside a folder whose name ends in line feeds.
        std::string inside = hostileFolder() + "/" + hostileNames[0];
        writeFile(inside, "inside a hostile folder");
        leftovers.push_back(Leftover(inside, LeftoverCategory::appData, MatchConfidence::exact));
        // All leftovers belong to a single request for the one hostile app.
        return {{app, 1, leftovers}};
    }
    // Shared with the administrator test, which marks this folder as protected.
    std::string hostileFolder() const { return paths.userLibrary() + "/Application Support/" + hostileNames[3]; }
};

} // namespace

// Desktop-trash route: nothing here should need a helper process or privilege.
TEST_F(RoundTrip, HostileNamesGoToTheDesktopTrashAndComeBackUntouched) {
    auto requests = hostileRequests();
    auto before = snapshot();
    auto runner = recordingRunner();
    auto engine = remover(runner, /*realTrash*/ true);

    auto report = engine.remove(requests, recorder());
    // gtest evaluates the streamed message only when the assertion fails, so failures[0] is read
    // only when the list is non-empty.
    ASSERT_TRUE(report.failures.empty()) << report.failures[0].url << ": " << report.failures[0].reason;
    ASSERT_EQ(report.records.size(), hostileNames.size() + 2);
    // Every record is its own top-level entry in the trash's files folder, including the
    // folder-with-children at index 2.
    EXPECT_EQ(entriesBelow(homeTrash + "/files").size(), hostileNames.size() + 2);
    for (const auto& record : report.records) {
        ASSERT_TRUE(record.identity);
        EXPECT_EQ(record.identity->origin, record.original);
        // The origin read back from the trash's own bookkeeping must equal the original path
        // exactly, line feeds and stray bytes included.
        EXPECT_EQ(platform::Trash::originOf(record.trashed), record.original);
    }

    auto failures = engine.restore(report.records);
    EXPECT_TRUE(failures.empty()) << failures[0].url << ": " << failures[0].reason;
    // Restore must reproduce contents, modes, the folder tree and the dangling link as they were
    // before removal.
    EXPECT_EQ(snapshot({dir / "data"}), before);
    EXPECT_TRUE(entriesBelow(homeTrash + "/files").empty());
    EXPECT_TRUE(entriesBelow(homeTrash + "/info").empty());
    // User-owned items go to the desktop trash without running a single process.
    EXPECT_EQ(runner->runCount(), 0u);
    // A "pwned" file would mean some name had been run as a command.
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

// Administrator route: names are carried into shell scripts, so quoting mistakes would show up
// here.
TEST_F(RoundTrip, HostileNamesTravelThroughAdministratorScriptsAndComeBackUntouched) {
    auto requests = hostileRequests();
    // Protecting the app, Caches and the hostile folder forces every item under them through the
    // privileged path.
    protectedPaths = {requests[0].app.url, paths.userLibrary() + "/Caches", hostileFolder()};
    auto before = snapshot();
    // A runner that really executes scripts, unlike the recording runner of the first test.
    auto runner = shellRunner();
    auto engine = remover(runner);

    auto report = engine.remove(requests, recorder());
    ASSERT_TRUE(report.failures.empty()) << report.failures[0].url << ": " << report.failures[0].reason;
    ASSERT_EQ(report.records.size(), hostileNames.size() + 2);
    for (const auto& record : report.records) {
        // A dangling link counts as absent to the privilege test, so it moves directly.
        if (record.original == paths.userLibrary() + "/Caches/" + hostileNames[4]) {
            EXPECT_FALSE(record.carrier);
            continue;
        }
        ASSERT_TRUE(record.carrier) << record.original;
        // Even when the original name is 255 bytes long (index 7), the carrier's name must stay
        // within 255 bytes.
        EXPECT_LE(lastComponent(*record.carrier).size(), 255u);
        // The trashed item keeps its original final name even though it passed through a carrier.
        EXPECT_EQ(lastComponent(record.trashed), lastComponent(record.original));
    }
    // All privileged moves for the whole request are batched into a single script run.
    EXPECT_EQ(runner->runCount(), 1u);

    auto failures = engine.restore(report.records);
    EXPECT_TRUE(failures.empty()) << failures[0].url << ": " << failures[0].reason;
    // Restore adds exactly one more run, for a total of two.
    EXPECT_EQ(runner->runCount(), 2u);
    EXPECT_EQ(snapshot({*paths.trashOverride}), before);
    // Nothing may be left behind in the support directory once restore has finished.
    EXPECT_TRUE(entriesBelow(paths.supportDirectory()).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    // Both the fixture folder and Caches are checked for a file created by a command substitution.
    EXPECT_FALSE(std::filesystem::exists(paths.userLibrary() + "/Caches/pwned"));
}

// Runs only when trash-list and gio are installed, and points both tools and the engine at the
// same sandboxed data and home folders.
TEST_F(RoundTrip, DesktopToolsAndOurTrashAgree) {
    BRIGHTNOOK_REQUIRE_TOOL(trashList, "trash-list");
    BRIGHTNOOK_REQUIRE_TOOL(gio, "gio");
    struct Environment {
        std::string name, saved;
        bool had;
    } saved[] = {{"XDG_DATA_HOME", "", false}, {"HOME", "", false}};
    for (auto& variable : saved)
        if (const char* value = std::getenv(variable.name.c_str())) variable.saved = value, variable.had = true;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    homeTrash.clear(); // the Remover reads $XDG_DATA_HOME like the desktop's tools

    // UTF-8 names: trash-list shows other bytes in its own way.
    const std::string name = "Rapport d'été $(1).txt";
    writeFile(dir / ("theirs/" + name), "put there by the desktop");
    writeFile(dir / ("ours/" + name), "put there by us");
    // gio trashes the desktop's copy first, so it takes the plain name in Trash/files.
    auto gioRun = platform::runProcess(gio, {"trash", dir / ("theirs/" + name)});
    ASSERT_EQ(gioRun.exitCode, 0) << gioRun.errorOutput;

    auto engine = remover(recordingRunner(), /*realTrash*/ true);
    auto moved = engine.trash(dir / ("ours/" + name));
    ASSERT_TRUE(moved) << moved.error().description;
    // With the plain name taken, our item gets a ".2" suffix instead of overwriting it.
    EXPECT_EQ(lastComponent(moved->location), name + ".2");
    // The desktop's item is still in place under the plain name, unchanged.
    EXPECT_EQ(readFile(dir / ("data/Trash/files/" + name)), "put there by the desktop");

    auto listed = platform::runProcess(trashList, {}).output;
    // trash-list prints each item's original path after a space and ends it with a line feed, so
    // both items must be listed.
    EXPECT_NE(listed.find(" " + dir / ("theirs/" + name) + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" " + dir / ("ours/" + name) + "\n"), std::string::npos) << listed;

    // A record built by hand from what trash returned, with size 1 and no carrier.
    RemovalRecord record{dir / ("ours/" + name), moved->location, 1, std::nullopt, moved->identity, std::nullopt};
    // Purging our record deletes only our item and its ".2" info file. The desktop's entry is left
    // alone.
    EXPECT_TRUE(engine.purge({record}).empty());
    EXPECT_EQ(readFile(dir / ("data/Trash/files/" + name)), "put there by the desktop");
    EXPECT_TRUE(std::filesystem::exists(dir / ("data/Trash/info/" + name + ".trashinfo")));
    EXPECT_FALSE(std::filesystem::exists(dir / ("data/Trash/info/" + name + ".2.trashinfo")));
    listed = platform::runProcess(trashList, {}).output;
    EXPECT_NE(listed.find(dir / ("theirs/" + name)), std::string::npos) << listed;
    EXPECT_EQ(listed.find(dir / ("ours/" + name)), std::string::npos) << listed;

    // Their item under our record's old name is not ours to put back.
    auto gioAgain = platform::runProcess(gio, {"trash", dir / ("theirs/" + name)});
    writeFile(dir / ("theirs/" + name), "second");
    platform::runProcess(gio, {"trash", dir / ("theirs/" + name)});
    // Restore checks more than the name, so a foreign item now sitting in the trash under our old
    // name is refused with this message.
    EXPECT_EQ(engine.restore({record}),
              (std::vector<RemovalFailure>{{record.original, "It is no longer in the Trash."}}));
    // Nothing is recreated at the original path.
    EXPECT_FALSE(std::filesystem::exists(record.original));
    (void)gioAgain;

    // Variables that existed are set back, and those that did not are removed again.
    for (const auto& variable : saved) {
        if (variable.had)
            ::setenv(variable.name.c_str(), variable.saved.c_str(), 1);
        else
            ::unsetenv(variable.name.c_str());
    }
}

// Record arithmetic, equality, and the keyed text form used to store records.
TEST(RemovalRecords, ReportsAndTheKeyedForm) {
    RemovalReport report;
    // An empty report frees nothing.
    EXPECT_EQ(report.freedBytes(), 0);
    report.records = {{"/a", "/t/a", 10, std::nullopt, std::nullopt, std::nullopt},
                      {"/b", "/t/b", 20, std::nullopt, std::nullopt, std::nullopt}};
    report.failures = {{"/c", "why"}};
    // Freed bytes is the sum of the record sizes: 10 + 20 = 30. The failure entry adds nothing.
    EXPECT_EQ(report.freedBytes(), 30);

    RemovalRecord plain{"/Users/me/Caches/caf\xC3\xA9 app", "/T/x", 5, std::nullopt, std::nullopt, std::nullopt};
    RemovalRecord carried = plain;
    carried.carrier = "/T";
    // The carrier takes part in equality.
    EXPECT_NE(plain, carried);
    // A record's id is its original path as raw bytes.
    EXPECT_EQ(plain.id(), "/Users/me/Caches/caf\xC3\xA9 app");

    std::string keyed = encode(plain);
    // Paths become file URLs with percent escapes: é's bytes C3 A9 become %C3%A9 and the space
    // becomes %20. Keys appear in alphabetical order, and empty optional fields are left out.
    EXPECT_EQ(keyed,
              "{\"original\":\"file:///Users/me/Caches/caf%C3%A9%20app\",\"size\":5,\"trashed\":\"file:///T/x\"}");
    EXPECT_EQ(decodeRemovalRecord(keyed), plain);

    // Every optional field is set and each path holds a byte that is not UTF-8, yet all of it must
    // survive the round trip.
    RemovalRecord full{"/raw\xff/name",
                       "/T/raw\xff/name",
                       7,
                       "/T/raw\xff",
                       TrashIdentity{1, 2, 3, "/raw\xff/name"},
                       CarriedItem{"/raw\xff", ItemIdentity{4, 5, 6}, ItemIdentity{7, 8, 9}}};
    EXPECT_EQ(decodeRemovalRecord(encode(full)), full);
    // Rejected inputs are an empty string, a non-object, a path without a URL scheme, a record
    // missing size, and an invalid percent escape.
    for (const char* bad : {"", "[]", "{\"original\":\"/no/scheme\",\"trashed\":\"file:///t\",\"size\":1}",
                            "{\"original\":\"file:///a\",\"trashed\":\"file:///t\"}",
                            "{\"original\":\"file:///a%zz\",\"trashed\":\"file:///t\",\"size\":1}"})
        EXPECT_FALSE(decodeRemovalRecord(bad)) << bad;
}

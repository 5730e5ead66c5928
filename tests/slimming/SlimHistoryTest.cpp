/*
 * Checks SlimHistory, the JSON list of slimming records kept in the support folder, and the free
 * functions that encode it. Records round-trip through save and load in order and byte for byte,
 * even with names and paths that are not UTF-8, and load drops records whose backup folder is
 * gone. A file that does not parse reads as empty and is never rewritten by loading; the first
 * update or save moves it aside to ".damaged", or ".damaged.2" when that is taken, and
 * takeSetAside reports the name once. Entries of unknown kinds or steps survive every rewrite, and
 * the Claim- files a process takes for its pending steps are gone once the process ends or its
 * steps are settled.
 */
#include "core/slimming/SlimHistory.h"

#include "support/Sandbox.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace brightnook;
using namespace brightnook::test;

namespace {

// Builds a record whose backup folder exists on disk, made by sandbox.folder; the load tests
// depend on that, since load keeps only records whose backup is still there. With withOptionals
// the carrier, root owner and carrier identity are filled too, so both the written and the
// left-out forms of those keys get tested.
SlimRecord recordFor(const Sandbox& sandbox, const std::string& name, bool withOptionals) {
    const std::string backup = sandbox.folder(sandbox.root() + "/Trash/" + name + " (original)/" + name + ".app");
    // Positional order: name, app path, backup, no carrier, 123456 saved bytes and a date with
    // half a second, which compares equal after a round trip only if the date keeps its fraction;
    // the last three optionals start empty.
    SlimRecord record{name,         sandbox.applications(name + ".app"),
                      backup,       std::nullopt,
                      123456,       1700000000.5,
                      std::nullopt, std::nullopt,
                      std::nullopt};
    if (withOptionals) {
        // The carrier is the "(original)" folder one level above the backup bundle, the folder
        // that holds it.
        record.carrier = deletingLastComponent(backup);
        // Owner in the "uid:gid" form that commits on the password road write.
        record.rootOwner = "0:80";
        // Device, inode and birth time; the birth value, about 1.7 × 10^18, is above 2^53, so it
        // comes back equal only if it is written as an integer rather than as a double.
        record.carrierIdentity = SlimIdentity{64, 99, 1700000000123456789};
    }
    return record;
}

} // namespace

TEST(SlimHistory, SavesAndLoadsInOrder) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    // With no history file yet, load gives an empty list rather than failing.
    EXPECT_TRUE(history.load().empty());
    // A name with accented letters and a record without optionals exercise UTF-8 text and the
    // left-out keys in one file.
    const std::vector<SlimRecord> records = {recordFor(sandbox, "Née Café", true), recordFor(sandbox, "Plain", false)};
    history.save(records); // makes the support folder
    // Order is kept: the loaded list equals the saved one element by element.
    EXPECT_EQ(history.load(), records);

    const std::string json = readFile(history.file());
    // Apps are stored as file URLs with every slash written as "\/", and the whole file is one
    // line.
    EXPECT_NE(json.find("\"appURL\":\"file:\\/\\/"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // The record without carrier and owner writes neither key.
    const std::string plain = json.substr(json.find("\"appName\":\"Plain\""));
    EXPECT_EQ(plain.find("carrier"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("rootOwner"), std::string::npos) << plain;

    // Saving an empty list writes "[]" rather than removing the file.
    history.save({});
    EXPECT_EQ(readFile(history.file()), "[]");
}

TEST(SlimHistory, DropsRecordsWhoseOriginalIsGoneAndRejectsDamage) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    const auto first = recordFor(sandbox, "First", true);
    const auto gone = recordFor(sandbox, "Gone", false);
    const auto last = recordFor(sandbox, "Last", false);
    // Three records; then the middle one loses its backup folder, which rmdir can remove because
    // sandbox.folder made it empty.
    history.save({first, gone, last});
    ::rmdir(gone.backup.c_str());
    // Load skips only the record whose original is gone and keeps the others in their saved order.
    EXPECT_EQ(history.load(), (std::vector<SlimRecord>{first, last}));

    // A record without "date" makes the whole file unreadable.
    writeFile(history.file(),
              "[{\"appName\":\"A\",\"appURL\":\"file:\\/\\/\\/A.app\\/\",\"backup\":\"file:\\/\\/" + first.backup +
                  "\",\"savedBytes\":1}]");
    EXPECT_TRUE(history.load().empty());
}

TEST(SlimHistory, DamagedFileIsKeptAsideBeforeSaving) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    // The support folder is made by hand because the damaged file is written straight to disk,
    // before any save made it.
    makeFolders(sandbox.paths().supportDirectory());
    writeFile(history.file(), "[{\"appName\": truncated");
    EXPECT_TRUE(history.load().empty());
    EXPECT_EQ(readFile(history.file()), "[{\"appName\": truncated"); // loading never rewrites

    const auto record = recordFor(sandbox, "New", false);
    history.save({record});
    EXPECT_EQ(readFile(history.file() + ".damaged"), "[{\"appName\": truncated");
    // The new file holds only the new record; nothing of the damaged one is merged in.
    EXPECT_EQ(history.load(), std::vector<SlimRecord>{record});
    history.save({});
    EXPECT_EQ(readFile(history.file() + ".damaged"), "[{\"appName\": truncated"); // a good file is simply replaced
}

TEST(SlimHistory, FileURLsRoundTripRawBytes) {
    // A space, a percent sign and bytes that are not UTF-8: three paths where URL escaping
    // matters, each of which must come back exactly.
    for (const std::string path : {"/Applications/A b.app", "/x/100%/caf\xC3\xA9", "/bad/\xFF\xFE name"}) {
        // The second argument marks the path as a folder, so the URL ends with "/"; pathOfFileURL
        // gives the path back without it.
        const std::string url = fileURL(path, true);
        EXPECT_TRUE(url.starts_with("file:///")) << url;
        EXPECT_TRUE(url.ends_with("/")) << url;
        EXPECT_EQ(pathOfFileURL(url), path);
    }
    EXPECT_EQ(pathOfFileURL("http://example.com/a"), std::nullopt);
    EXPECT_EQ(pathOfFileURL("file://relative"), std::nullopt);
}

TEST(SlimHistory, EveryStoredPathAndNameRoundTripsByteForByte) {
    Sandbox sandbox;
    // A support folder name with bytes that are not UTF-8, so every path of the pending step below
    // carries them too.
    const std::string support = sandbox.root() + "/data\xFF\xFE caf\xC3\xA9";
    SlimRecord entry = recordFor(sandbox, "Plain", true);
    // The app name also holds a byte that is not UTF-8.
    entry.appName = "Odd \xFF name";
    // A replacing step: its workspace, three identities, and the clone path inside the workspace,
    // all below that folder.
    entry.pending =
        SlimIntent{SlimIntent::Step::replacing, support + "/Work-0A1B2C3D-0000-4000-8000-000000000000",
                   SlimIdentity{1, 2, 3},       SlimIdentity{1, 4, 5},
                   SlimIdentity{1, 6, 0},       support + "/Work-0A1B2C3D-0000-4000-8000-000000000000/Plain.app"};
    // The fields set after construction are the ones files of earlier builds lack; their defaults
    // are checked further down.
    entry.pending->workFolder = SlimIdentity{1, 7, 8};
    entry.pending->owner = "Claim-1-2.lock";
    entry.pending->staging = "/Apps \xFF\xFE caf\xC3\xA9/.Brightnook-root-0A1B2C3D-0000-4000-8000-000000000000";
    const std::string json = encodeSlimRecords({entry});
    // Decoding the encoded text gives the record back unchanged, raw bytes included, even though
    // the appName shown in the text is not those raw bytes, so the encoding carries the raw bytes
    // apart from the shown text.
    EXPECT_EQ(decodeSlimRecords(json), std::vector<SlimRecord>{entry}) << json;
    // What shows where a name is not UTF-8 is still valid UTF-8.
    EXPECT_NE(json.find("\"appName\":\"Odd \xEF\xBF\xBD name\""), std::string::npos) << json;

    // Files of earlier builds hold the step's folders as plain paths.
    const std::string earlier =
        "[{\"appName\":\"Old\",\"appURL\":\"file:\\/\\/\\/Applications\\/Old.app\\/\","
        "\"backup\":\"file:\\/\\/\\/w\\/Old.app\\/\",\"savedBytes\":5,\"date\":1.5,"
        "\"pending\":{\"step\":\"preparing\",\"workspace\":\"\\/home\\/u\\/Work-1\","
        "\"clone\":\"\\/home\\/u\\/Work-1\\/Old.app\",\"staging\":\"\\/Apps\\/.Brightnook-root-1\"}}]";
    // An older file: the step's folders as plain paths instead of file URLs, and no owner or
    // workFolder key.
    const auto old = decodeSlimRecords(earlier);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->size(), 1u);
    ASSERT_TRUE((*old)[0].pending);
    EXPECT_EQ((*old)[0].pending->workspace, "/home/u/Work-1");
    EXPECT_EQ((*old)[0].pending->clone, "/home/u/Work-1/Old.app");
    EXPECT_EQ((*old)[0].pending->staging, "/Apps/.Brightnook-root-1");
    // Keys that are absent decode to an empty owner and no work-folder identity.
    EXPECT_EQ((*old)[0].pending->owner, "");
    EXPECT_EQ((*old)[0].pending->workFolder, std::nullopt);
}

TEST(SlimHistory, ADamagedFileIsKeptAsideBeforeTheFirstChangeAndToldOnce) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    makeFolders(sandbox.paths().supportDirectory());
    writeFile(history.file(), "[{\"appName\": truncated");
    // Before any change nothing has been set aside, so there is nothing to report.
    EXPECT_EQ(history.takeSetAside(), std::nullopt);

    const auto record = recordFor(sandbox, "New", false);
    // update loads, lets the callback change the list and writes it back; with the file damaged it
    // moves the file aside, starts from an empty list, and returns true once written.
    EXPECT_TRUE(history.update([&](std::vector<SlimRecord>& entries) { entries.push_back(record); }));
    EXPECT_EQ(readFile(history.file() + ".damaged"), "[{\"appName\": truncated");
    EXPECT_EQ(history.loadAll(), std::vector<SlimRecord>{record});
    EXPECT_EQ(history.takeSetAside(), history.file() + ".damaged");
    EXPECT_EQ(history.takeSetAside(), std::nullopt); // told once

    // A second damage goes beside the first.
    writeFile(history.file(), "{}");
    // An object instead of an array is damage too; ".damaged" is taken, so this one goes to
    // ".damaged.2".
    EXPECT_TRUE(history.update([&](std::vector<SlimRecord>& entries) { entries.clear(); }));
    EXPECT_EQ(readFile(history.file() + ".damaged.2"), "{}");
    EXPECT_EQ(history.takeSetAside(), history.file() + ".damaged.2");
}

TEST(SlimHistory, EntriesOfKindsThisBuildDoesNotKnowStayAsTheyAre) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    const auto known = recordFor(sandbox, "Known", false);
    history.save({known});
    // An entry of a known kind whose step this code does not know and which carries an extra key.
    const nlohmann::json newerStep = nlohmann::json::parse(
        R"({"appName":"N","appURL":"file:///N.app/","backup":"file:///b/N.app/","savedBytes":1,"date":2,)"
        R"("pending":{"step":"staging","workspace":"file:///somewhere/","extra":[1,2]}})");
    // An entry of a kind unknown altogether.
    const nlohmann::json newerKind = nlohmann::json::parse(R"({"kind":"futureThing","anything":{"a":"b"}})");
    nlohmann::json file = nlohmann::json::parse(readFile(history.file()));
    file.push_back(newerStep);
    file.push_back(newerKind);
    // Written back after the one known record, so the file holds one known and two unknown
    // entries.
    writeFile(history.file(), file.dump());

    EXPECT_EQ(history.loadAll(), std::vector<SlimRecord>{known}); // not damage
    EXPECT_EQ(history.load(), std::vector<SlimRecord>{known});
    // holdsUnknownEntries reports them although load and loadAll leave them out.
    EXPECT_TRUE(history.holdsUnknownEntries());
    const auto other = recordFor(sandbox, "Other", false);
    // Both update and save rewrite the known entries and keep the unknown ones.
    EXPECT_TRUE(history.update([&](std::vector<SlimRecord>& entries) { entries.push_back(other); }));
    history.save({other});
    EXPECT_FALSE(exists(history.file() + ".damaged"));
    const nlohmann::json after = nlohmann::json::parse(readFile(history.file()));
    // One known record first, then the two unknown entries exactly as parsed and in their order;
    // and no .damaged file was made.
    ASSERT_EQ(after.size(), 3u) << after.dump();
    EXPECT_EQ(after[1], newerStep);
    EXPECT_EQ(after[2], newerKind);
    EXPECT_EQ(history.loadAll(), std::vector<SlimRecord>{other});
}

TEST(SlimHistory, AClaimGoesWithTheProcessThatEndsNormally) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    // Full paths of the Claim- files in the support folder.
    const auto claims = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.paths().supportDirectory(), error))
            if (entry.path().filename().string().starts_with("Claim-")) names.push_back(entry.path().string());
        return names;
    };
    // A process with a step under way ends as a quit ends it, before settling anything.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child writes a pending step, which makes update take a claim for this process.
        const bool written = history.update([&](std::vector<SlimRecord>& entries) {
            SlimRecord entry = recordFor(sandbox, "Busy", false);
            entry.pending = SlimIntent{};
            entry.pending->workspace = sandbox.root() + "/Work";
            entries.push_back(entry);
        });
        // std::exit runs the process's normal end, static destructors and exit handlers included;
        // code 3 marks a failed write or a missing claim.
        std::exit(written && !history.ownerClaim().empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The pending entry stays in the history; only its claim is gone, so another start may settle
    // it.
    const auto entries = history.loadAll();
    ASSERT_TRUE(entries && entries->size() == 1u);
    EXPECT_FALSE(history.isClaimed((*entries)[0].pending->owner));
    EXPECT_EQ(claims(), std::vector<std::string>{});
}

TEST(SlimHistory, NoClaimStaysOnceTheStepsAreDoneWhateverEndsTheProcess) {
    Sandbox sandbox;
    const SlimHistory history(sandbox.paths());
    // A process that slimmed something and is then ended by SIGTERM, which
    // nothing handles.
    const pid_t child = ::fork();
    if (child == 0) {
        SlimRecord entry = recordFor(sandbox, "Busy", false);
        entry.pending = SlimIntent{};
        entry.pending->workspace = sandbox.root() + "/Work";
        // The first update adds a pending step and takes a claim for this process.
        const bool begun = history.update([&](std::vector<SlimRecord>& entries) { entries.push_back(entry); });
        // Asks whether the step's owner is claimed; if loadAll fails, value_or falls back to the
        // local entry, whose owner was never set.
        const bool claimed =
            history.isClaimed(history.loadAll().value_or(std::vector<SlimRecord>{entry})[0].pending->owner);
        // Clearing the list leaves no pending step, so the claim can go here, before any signal.
        const bool ended = history.update([&](std::vector<SlimRecord>& entries) { entries.clear(); });
        // _Exit skips exit handlers and destructors; codes 3 and 4 tell a failed step from a raise
        // that returned.
        if (!begun || !claimed || !ended) std::_Exit(3);
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
        // Reached only if the signal did not end the process.
        std::_Exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Killed by the signal with no handler, so nothing ran at exit; the claim must already have
    // gone with the cleared step.
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.paths().supportDirectory(), error))
        if (entry.path().filename().string().starts_with("Claim-")) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

/*
 * Drives Slimmer through whole slims and restores of a sealed sample app in a Sandbox: plan lists
 * the files, prepare makes a thinned and verified copy in a work folder, commit swaps it in, sends
 * the original in its carrier folder to a Trash inside the sandbox and records it in SlimHistory,
 * and restore swaps back. Where the user may not write the app, commit takes the password road:
 * one script run through the PrivilegedRunner starts the helper tool, which works in its own
 * .Brightnook-root- folder beside the app and notes its steps in a helper record. Children stopped
 * at named checkpoints, and the helper stopped through BRIGHTNOOK_HELPER_STOP_AT, check that
 * settlePending at the next start finishes or takes back every step and leaves no Work- or helper
 * folder. Other tests swap folders for links, race renames, and check that owners, modes, ACLs,
 * hard links and holes come through.
 */
#include "core/slimming/Slimmer.h"

#include "SlimFixture.h"
#include "core/foundation/MachO.h"
#include "core/platform/FileCopies.h"
#include "core/platform/Trash.h"
#include "core/removal/RootScript.h"
#include "core/slimming/SignatureCheck.h"
#include "core/slimming/ThinnedCopy.h"
#include "support/MachOFixtures.h"
#include "support/MountNamespace.h"
#include "support/Polling.h"
#include "support/PowerCut.h"
#include "support/Sandbox.h"
#include "support/ScriptRunners.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

using namespace brightnook;
using namespace brightnook::test;
namespace fs = std::filesystem;

namespace {

// Sorted names in a folder; a missing or unreadable folder gives an empty list instead of
// throwing, which the checks for leftover folders rely on.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A sandbox with a Trash override, one sealed app in its Applications folder,
// and a Slimmer whose administrator runs scripts with /bin/sh.
class SlimmerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture gives a real universal, signed executable; without it CI fails and other
        // runs skip.
        if (!hasMachOFixture("universal-signed")) {
            if (inCI()) FAIL() << "missing Mach-O fixture";
            GTEST_SKIP() << "missing Mach-O fixture";
        }
        paths_ = sandbox_.paths();
        // The Trash lies in the sandbox, so originals reach the desktop's Trash only where a test
        // resets the override.
        paths_.trashOverride = sandbox_.root() + "/Trash";
        makeFolders(*paths_.trashOverride);
        SlimAppSpec spec;
        // Kit is a nested framework and helper a hashed resource, both universal, so the plan
        // lists the main executable and Kit, the two files planFor expects.
        spec.programs = {{"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"},
                         {"Resources/helper", "universal-signed"}};
        // Kit's Info.plist is written into the bundle's place before makeApp adds the rest around
        // it.
        writePropertyList(sandbox_.applications("Sample.app/Contents/Frameworks/Kit.framework/Contents/Info.plist"),
                          plistDictionary({{"CFBundleIdentifier", plistString("com.example.kit")},
                                           {"CFBundleExecutable", plistString("Kit")}}));
        // The app is sealed by hand: Kit first on its own, then the app with Kit named as nested
        // code.
        spec.seal = false;
        app_ = makeApp(sandbox_.applications(), spec);
        ASSERT_TRUE(sealBundle(app_ + "/Contents/Frameworks/Kit.framework"));
        SealOptions seal;
        seal.nested = {"Frameworks/Kit.framework"};
        ASSERT_TRUE(sealBundle(app_, seal));
        // Original bytes of the executable and of Kit, for byte-for-byte checks after restores;
        // Kit's go to a file in the sandbox.
        originalExecutable_ = readFile(app_ + "/Contents/MacOS/Sample");
        writeFile(sandbox_.root() + "/kit-original",
                  readFile(app_ + "/Contents/Frameworks/Kit.framework/Contents/MacOS/Kit"));
    }

    // Engine for the fixture's paths; by default the runner is shellRunner and the environment the
    // default one, which for this writable app takes the user's own road.
    Slimmer slimmer(std::shared_ptr<const PrivilegedRunner> runner = shellRunner(),
                    SlimmerEnvironment environment = {}) const {
        return Slimmer(paths_, std::move(runner), std::move(environment));
    }

    // The app's plan with the floor lifted: the fixtures are small.
    SlimPlan planFor(const Slimmer& engine) const {
        SlimPlan plan = engine.plan(installedApp(app_, "Sample"), {});
        EXPECT_EQ(plan.files.size(), 2u);
        // The floor would block the tiny fixtures with nothingToRemove.
        plan.blocker.reset();
        return plan;
    }

    // A slimmer whose user may write neither the app nor its folder: the
    // password road.
    SlimmerEnvironment passwordRoad(const std::string& app) const {
        SlimmerEnvironment environment;
        // Everything but the app and its folder counts as writable, so only the swap itself needs
        // the administrator.
        environment.canWrite = [app](const std::string& path) {
            return path != app && path != deletingLastComponent(app);
        };
        return trusted(environment);
    }

    // The helper this build made for the tests, trusted wherever the
    // checkout lies, with its record in the sandbox.
    SlimmerEnvironment trusted(SlimmerEnvironment environment) const {
        environment.helperTool = BRIGHTNOOK_HELPER_TOOL;
        environment.isTrusted = [](const std::string&) { return true; };
        environment.helperRecord = helperRecord();
        return environment;
    }
    std::string helperRecord() const { return sandbox_.root() + "/HelperRecord"; }

    // The helper's own folders left beside the app.
    std::string helperFolders(const std::string& folder = {}) const {
        // Each name is followed by a space, so a single folder reads "name " and callers drop the
        // last character.
        std::string names;
        for (const auto& name : entries(folder.empty() ? sandbox_.applications() : folder))
            if (name.starts_with(".Brightnook-root-")) names += name + " ";
        return names;
    }

    // Work- folders in the support folder, in the same form; empty when none is left.
    std::string workFolders() const {
        std::string names;
        for (const auto& name : entries(paths_.supportDirectory()))
            if (name.starts_with("Work-")) names += name + " ";
        return names;
    }

    Sandbox sandbox_;
    SystemPaths paths_;
    // Path of Sample.app in the sandbox's Applications folder.
    std::string app_;
    // The executable's bytes as sealed, before any slim.
    std::string originalExecutable_;
};

} // namespace

TEST_F(SlimmerTest, PreparesAThinnedVerifiedCopyAndLeavesTheOriginal) {
    const Slimmer engine = slimmer();
    std::vector<Slimmer::Stage> stages;
    // Each progress stage is recorded: two files are thinned, so progress goes 0, 0.5, then
    // verifying at 1.
    const auto prepared =
        engine.prepare(planFor(engine), [&](const Slimmer::Stage& stage) { stages.push_back(stage); });
    ASSERT_TRUE(prepared) << prepared.error().description();
    EXPECT_EQ(stages,
              (std::vector<Slimmer::Stage>{{Slimmer::Stage::Kind::thinning, 0},
                                           {Slimmer::Stage::Kind::thinning, 0.5},
                                           {Slimmer::Stage::Kind::verifying, 1}}));
    // The main executable keeps only its arm slice; the helper, which the seal hashes, keeps both
    // families.
    EXPECT_EQ(MachO::families(prepared->clone + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(MachO::families(prepared->clone + "/Contents/Resources/helper").size(), 2u); // sealed: left alone
    // The thinned copy passes the signature check with both flags set.
    EXPECT_EQ(SignatureCheck::verify(prepared->clone, {true, true}), std::nullopt);
    EXPECT_GT(prepared->saved, 0);
    EXPECT_TRUE(fs::is_directory(prepared->carrier));
    // The backup path is the carrier folder plus the bundle's own name; nothing has moved yet, and
    // the original still lies in place.
    EXPECT_EQ(prepared->backup, prepared->carrier + "/Sample.app");
    EXPECT_EQ(lastComponent(prepared->carrier), "Sample (original with Intel code)");
    EXPECT_FALSE(prepared->needsPassword);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    // With the support folder on the app's volume the work folder lies there; other tests show it
    // beside the app when the volumes or mounts differ.
    EXPECT_TRUE(isInside(prepared->workspace, paths_.supportDirectory()));
    // discard removes the whole work folder, copy and carrier included.
    engine.discard(*prepared);
    EXPECT_FALSE(exists(prepared->workspace));
}

TEST_F(SlimmerTest, CopyKeepsModesAttributesAndReadOnlyFolders) {
    const std::string executable = app_ + "/Contents/MacOS/Sample";
    // User attributes may be refused by the file system, so the attribute check below runs only
    // where this worked; the MacOS folder is then made read-only, so the copy must still place the
    // thinned file inside it and end with the same 0555 mode.
    const bool attributes = ::setxattr(executable.c_str(), "user.origin", "test", 4, 0) == 0;
    ::chmod(executable.c_str(), 0750);
    ::chmod((app_ + "/Contents/MacOS").c_str(), 0555);
    const Slimmer engine = slimmer();
    const auto prepared = engine.prepare(planFor(engine));
    ::chmod((app_ + "/Contents/MacOS").c_str(), 0755);
    // Write access went back right after prepare, so the sandbox can be removed whatever the
    // result.
    ASSERT_TRUE(prepared) << prepared.error().description();
    const std::string copy = prepared->clone + "/Contents/MacOS/Sample";
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(prepared->clone + "/Contents/MacOS").permissions(), fs::perms(0555));
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(copy.c_str(), "user.origin", value, sizeof value), 4);
        EXPECT_STREQ(value, "test");
    }
    // Thinning leaves no temporary file beside the thinned executable.
    EXPECT_EQ(entries(prepared->clone + "/Contents/MacOS"), std::vector<std::string>{"Sample"});
    engine.discard(*prepared);
    EXPECT_FALSE(exists(prepared->workspace));
}

TEST_F(SlimmerTest, PreparationFailuresLeaveNoWorkFolder) {
    const Slimmer engine = slimmer();
    SlimPlan blocked = planFor(engine);
    // A plan carrying a blocker is refused before anything is made.
    blocked.blocker = SlimBlocker::setuid;
    EXPECT_EQ(engine.prepare(blocked).error(), SlimError::blockedBy(SlimBlocker::setuid));

    SlimPlan empty = planFor(engine);
    // No files listed: noGain.
    empty.files.clear();
    EXPECT_EQ(engine.prepare(empty).error().kind, SlimError::Kind::noGain);

    // Thinning a file the seal hashes breaks the copy's signature.
    SlimPlan sealed = planFor(engine);
    // Adding the hashed helper to the files makes prepare thin it; the copy's seal no longer
    // matches, and the error names the file.
    sealed.files.push_back({"Contents/Resources/helper", 8000, false});
    const auto broken = engine.prepare(sealed);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, SlimError::Kind::signature);
    EXPECT_NE(broken.error().detail.find("helper was modified"), std::string::npos) << broken.error().detail;

    // Files that are no longer universal free nothing.
    SlimPlan stale = planFor(engine);
    // A listed file that is not universal saves nothing, so prepare ends with noGain.
    stale.files = {{"Contents/Resources/readme.txt", 5000, false}};
    EXPECT_EQ(engine.prepare(stale).error().kind, SlimError::Kind::noGain);

    // A FIFO inside the bundle stops the copy; nothing hangs.
    ASSERT_EQ(::mkfifo((app_ + "/Contents/Resources/pipe").c_str(), 0600), 0);
    const auto fifo = engine.prepare(planFor(engine));
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().description().find("Resources/pipe"), std::string::npos)
        << fifo.error().description() << " kind " << int(fifo.error().kind);

    // After every failure above no Work- folder remains and the original is untouched.
    EXPECT_EQ(workFolders(), "");
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, OriginalAlreadyBrokenIsLeftAlone) {
    // Damage the original's arm slice: it fails both checks before we start.
    const auto fat = MachO::fatFile(app_ + "/Contents/MacOS/Sample");
    ASSERT_TRUE(fat);
    flipByte(app_ + "/Contents/MacOS/Sample", fat->armSlices().front().offset + 0x40);
    const Slimmer engine = slimmer();
    // Found before any copy is made, so no work folder appears.
    EXPECT_EQ(engine.prepare(planFor(engine)).error().kind, SlimError::Kind::alreadyBroken);
    EXPECT_EQ(workFolders(), "");
}

// A slim copy holds exactly what its original holds, so an original the
// strict check refuses (what a sealed original never holds) is not slimmed.
TEST_F(SlimmerTest, OriginalHoldingWhatItsSealLeavesOutIsLeftAlone) {
    // What to add below Contents, and how to add it.
    struct Case {
        const char* name;
        std::string added; // below Contents
        std::function<void(const std::string&)> add;
    };
    const std::vector<Case> cases = {
        {"an unsealed program beside the main executable", "MacOS/evil",
         [](const std::string& path) { fs::copy_file(machOFixture("arm64"), path); }},
        {"an unsealed link to /etc", "Resources/etc",
         [](const std::string& path) { fs::create_directory_symlink("/etc", path); }},
    };
    for (const Case& c : cases) {
        const std::string added = app_ + "/Contents/" + c.added;
        // Each addition lies outside the seal, so the strict check refuses the original and
        // prepare says alreadyBroken.
        c.add(added);
        const Slimmer engine = slimmer();
        const auto prepared = engine.prepare(planFor(engine));
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_EQ(prepared.error().kind, SlimError::Kind::alreadyBroken) << c.name;
        EXPECT_EQ(workFolders(), "") << c.name;
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_) << c.name;
        // Removed before the next case, so each case starts from the sealed bundle.
        fs::remove(added);
    }
    // Without them it is slimmed.
    const Slimmer engine = slimmer();
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    engine.discard(*prepared);
}

TEST_F(SlimmerTest, CommitsInProcessAndRestores) {
    const Slimmer engine = slimmer();
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    // commit takes a list of prepared copies and gives one outcome each, carrying a record or an
    // error.
    const auto outcomes = engine.commit({*prepared});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    const SlimRecord record = *outcomes[0].record;
    // No root owner on the user's own road.
    EXPECT_EQ(record.rootOwner, std::nullopt);
    EXPECT_EQ(record.appURL, app_);
    EXPECT_EQ(lastComponent(*record.carrier), "Sample (original with Intel code)");
    // The backup inside the carrier holds the original bytes.
    EXPECT_EQ(readFile(record.backup + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    // The work folder is gone once the carrier has left it.
    EXPECT_FALSE(exists(prepared->workspace));

    // restore swaps the original back and sends the slimmed copy to the Trash in a folder of its
    // own.
    const auto restored = engine.restore(record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_TRUE(restored->inTrash);
    EXPECT_EQ(lastComponent(deletingLastComponent(restored->slimmedCopy)), "Sample (without Intel code)");
    EXPECT_EQ(MachO::families(restored->slimmedCopy + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(workFolders(), "");

    // Once the original is gone from the Trash there is nothing to restore.
    EXPECT_EQ(engine.restore(record).error().kind, SlimError::Kind::backupMissing);
    EXPECT_EQ(workFolders(), "");
}

// The original leaves the Trash whole: nothing of it stays there, neither the
// sandbox Trash's folder of its own nor, in the desktop's Trash, its info file.
TEST_F(SlimmerTest, RestoreLeavesOnlyTheSlimmedCopyInTheTrash) {
    // Both Trashes: the sandbox override and, with it reset, the desktop Trash under
    // XDG_DATA_HOME.
    for (const bool desktopTrash : {false, true}) {
        SCOPED_TRACE(desktopTrash ? "desktop Trash" : "sandbox Trash");
        const std::string home = sandbox_.root() + "/data";
        makeFolders(home);
        // The desktop's Trash of this user lies in the sandbox while it runs.
        struct DataHome {
            std::optional<std::string> kept;
            explicit DataHome(const std::string& folder) {
                if (const char* value = std::getenv("XDG_DATA_HOME")) kept = value;
                ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
            }
            ~DataHome() {
                if (kept)
                    ::setenv("XDG_DATA_HOME", kept->c_str(), 1);
                else
                    ::unsetenv("XDG_DATA_HOME");
            }
        } const dataHome(home);
        SystemPaths paths = paths_;
        // Without the override the engine uses the desktop Trash, with its files and info folders
        // under <data home>/Trash.
        if (desktopTrash) paths.trashOverride.reset();
        const Slimmer engine(paths, shellRunner());
        const auto prepared = engine.prepare(planFor(engine));
        ASSERT_TRUE(prepared) << prepared.error().description();
        const auto outcomes = engine.commit({*prepared});
        ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
        const auto restored = engine.restore(*outcomes[0].record);
        ASSERT_TRUE(restored) << restored.error().description();
        ASSERT_TRUE(restored->inTrash);
        const std::string copyFolder = deletingLastComponent(restored->slimmedCopy);
        if (desktopTrash) {
            // Only the slimmed copy's folder and its one info file; the original took its info
            // file with it.
            EXPECT_EQ(entries(home + "/Trash/files"), std::vector<std::string>{lastComponent(copyFolder)});
            EXPECT_EQ(entries(home + "/Trash/info"),
                      std::vector<std::string>{lastComponent(copyFolder) + ".trashinfo"});
        } else {
            // The sandbox Trash holds one folder, the one that holds the copy's folder.
            EXPECT_EQ(entries(*paths_.trashOverride),
                      std::vector<std::string>{lastComponent(deletingLastComponent(copyFolder))});
        }
        // Back to a universal app for the next round.
        fs::remove_all(*paths_.trashOverride);
        fs::remove_all(home);
        makeFolders(*paths_.trashOverride);
    }
}

TEST_F(SlimmerTest, RestoreWithoutCarrierUsesAnOriginalFolder) {
    const Slimmer engine = slimmer();
    const std::string kept = sandbox_.root() + "/Trash/kept/Sample.app";
    makeFolders(deletingLastComponent(kept));
    // A copy of the app kept outside any carrier; copyTree gives no error when it succeeds.
    ASSERT_FALSE(platform::copyTree(app_, kept, {}, nullptr));
    // A marker only in the installed bundle, to tell the two apart after the restore.
    writeFile(app_ + "/Contents/marker", "slim");
    // A record with no carrier, 100 saved bytes and a zero date.
    SlimRecord record{"Sample", app_, kept, std::nullopt, 100, 0, std::nullopt, std::nullopt, std::nullopt};
    const auto restored = engine.restore(record);
    ASSERT_TRUE(restored) << restored.error().description();
    // The bundle with the marker left the app's place and became the slimmed copy; the kept copy
    // moved into its place, so its old path is gone.
    EXPECT_FALSE(exists(app_ + "/Contents/marker"));
    EXPECT_TRUE(exists(restored->slimmedCopy + "/Contents/marker"));
    EXPECT_FALSE(exists(kept));
}

TEST_F(SlimmerTest, RestoreThatPutTheAppBackSaysSoWhenTheCopyCannotGoToTheTrash) {
    // Each call makes its own engine for the same paths.
    const auto prepared = slimmer().prepare(planFor(slimmer()));
    ASSERT_TRUE(prepared) << prepared.error().description();
    const auto outcomes = slimmer().commit({*prepared});
    ASSERT_TRUE(outcomes[0].record);

    // A Trash that takes nothing more: a file where its folder should be.
    SystemPaths broken = paths_;
    // A file at the Trash's path makes every move into the Trash fail.
    broken.trashOverride = sandbox_.root() + "/NoTrash";
    writeFile(*broken.trashOverride, "a file");
    const Slimmer engine(broken, shellRunner());
    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    // The original is back all the same; inTrash false says the slimmed copy could not go to the
    // Trash, and slimmedCopy tells where it is.
    EXPECT_FALSE(restored->inTrash);
    EXPECT_EQ(MachO::families(restored->slimmedCopy + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, PasswordRoadReplacesThroughOneScriptAndRestores) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    EXPECT_TRUE(prepared->needsPassword);
    // The user's process only plans: no copy waits in its work folder.
    EXPECT_EQ(prepared->clone, "");
    // The work folder holds only the carrier folder that the helper is to fill.
    EXPECT_EQ(entries(prepared->workspace), std::vector<std::string>{"Sample (original with Intel code)"});
    const auto outcomes = engine.commit({*prepared});
    // One script for the whole commit.
    ASSERT_EQ(runner->runCount(), 1u);
    EXPECT_EQ(runner->runs()[0].prompt, "Brightnook needs to replace apps installed for all users.");
    // The script runs the helper on requests it reads as data.
    const std::string script = runner->runs()[0].script;
    // The script starts with the helper record passed in the environment and the helper's path,
    // both shell-quoted, and feeds the requests through a here-document with a quoted delimiter,
    // so the shell expands nothing in them.
    EXPECT_EQ(script.find("BRIGHTNOOK_HELPER_RECORD=" + RootScript::quote(helperRecord()) + " " +
                          RootScript::quote(BRIGHTNOOK_HELPER_TOOL) + " <<'BRIGHTNOOK_REQUESTS'\n"),
              0u)
        << script;
    // The app's path never appears as text in the script; it reaches the helper only inside the
    // requests.
    EXPECT_EQ(script.find(app_), std::string::npos) << script;
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    // The root owner is the app's owner as the helper found it, here the tester's own uid and gid.
    EXPECT_EQ(outcomes[0].record->rootOwner, std::to_string(::getuid()) + ":" + std::to_string(::getgid()));
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(SignatureCheck::verify(app_, {true, true}), std::nullopt);
    EXPECT_GT(outcomes[0].record->savedBytes, 0);
    // No helper folder stays after a finished commit.
    EXPECT_EQ(helperFolders(), "");

    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    // restore runs a second script with its own prompt.
    ASSERT_EQ(runner->runCount(), 2u);
    EXPECT_EQ(runner->runs()[1].prompt, "Brightnook needs to put back an app installed for all users.");
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_TRUE(restored->inTrash);
    EXPECT_EQ(helperFolders(), "");
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, ARestoreKeepsAnUpdateMadeSinceTheAppWasSlimmed) {
    const SlimmerEnvironment environment = passwordRoad(app_);
    // The plan comes from a plain engine; the slim goes through the password road, since the
    // environment denies writing the app.
    const auto record = slimmer(shellRunner(), environment).slim(planFor(slimmer()));
    ASSERT_TRUE(record) << record.error().description();
    // The administrator updates the app in place, its top folder kept.
    writeFile(app_ + "/Contents/Resources/readme.txt", "Hello, version 2");
    const auto restored = slimmer(shellRunner(), environment).restore(*record);
    ASSERT_FALSE(restored);
    std::string said = restored.error().description();
    while (!said.empty() && said.back() == '\n') said.pop_back(); // the helper's line ends its output
    // The refusal is the helper's own line, passed on as the error.
    EXPECT_EQ(said,
              "The original could not be put back: Sample.app changed since it was slimmed, so it and its original "
              "are left as they are.");
    // Neither the update nor the original moves.
    EXPECT_EQ(readFile(app_ + "/Contents/Resources/readme.txt"), "Hello, version 2");
    EXPECT_EQ(readFile(record->backup + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(helperFolders(), "");
}

TEST_F(SlimmerTest, AnOwnerWrittenIntoTheHistoryDecidesNothing) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    // The app's owner before the commit, to compare after the restore.
    struct stat before {};
    ASSERT_EQ(::lstat(app_.c_str(), &before), 0);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record);
    SlimRecord record = *outcomes[0].record;
    record.rootOwner = "4242:4242"; // not who owns the original
    const auto restored = engine.restore(record);
    ASSERT_TRUE(restored) << restored.error().description();
    // The original is back with the owner the helper recorded.
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    struct stat after {};
    ASSERT_EQ(::lstat(app_.c_str(), &after), 0);
    // The original comes back under the owner the helper recorded for it, not the one the history
    // names.
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, ABundleInPlaceOfTheOriginalWithAForgedOwnerIsNeverPutBack) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    const std::string slimExecutable = readFile(app_ + "/Contents/MacOS/Sample");
    // The user's own bundle where the original lay in the Trash, and the
    // history saying the app is the user's.
    SlimRecord record = *outcomes[0].record;
    // Under root the bundle goes to nobody (65534), so that it differs from root; otherwise it is
    // the tester's own.
    const uid_t user = ::getuid() == 0 ? 65534 : ::getuid();
    const gid_t group = ::getuid() == 0 ? 65534 : ::getgid();
    const std::string aside = sandbox_.root() + "/aside";
    makeFolders(aside);
    // The real original moves aside, so a freshly made bundle can take its path in the carrier.
    fs::rename(record.backup, aside + "/Sample.app");
    SlimAppSpec spec;
    spec.files = {{"Resources/readme.txt", "the user's own"}};
    // makeApp puts the new Sample.app into the carrier folder, at the record's backup path.
    makeApp(deletingLastComponent(record.backup), spec);
    for (const auto& entry : fs::recursive_directory_iterator(record.backup))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0);
    ASSERT_EQ(::lchown(record.backup.c_str(), user, group), 0);
    // And the history is rewritten to give that owner, so only the disk tells the two bundles
    // apart.
    record.rootOwner = std::to_string(user) + ":" + std::to_string(group);
    SlimHistory(paths_).save({record});

    const auto restored = engine.restore(record);
    // The restore fails: the slimmed app stays, the user's file never lands in it, and the bundle
    // in the carrier is left as it was.
    ASSERT_FALSE(restored);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), slimExecutable);
    EXPECT_FALSE(exists(app_ + "/Contents/Resources/readme.txt") &&
                 readFile(app_ + "/Contents/Resources/readme.txt") == "the user's own");
    EXPECT_EQ(readFile(record.backup + "/Contents/Resources/readme.txt"), "the user's own");
    EXPECT_EQ(helperFolders(), "");
    EXPECT_EQ(workFolders(), "");

    // The true original still goes back.
    fs::remove_all(record.backup);
    // The real original goes back into the carrier, and the unchanged record restores it.
    fs::rename(aside + "/Sample.app", record.backup);
    ASSERT_TRUE(engine.restore(*outcomes[0].record));
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, ACarrierSwappedForALinkAfterTheHelperRanLeavesTheOriginalRecorded) {
    SlimmerEnvironment environment = passwordRoad(app_);
    const std::string elsewhere = sandbox_.root() + "/elsewhere";
    makeFolders(elsewhere);
    std::string carrier;
    // Once the helper's script has run, the carrier moves aside and a link to an empty folder
    // takes its name.
    environment.checkpoint = [&](const char* step) {
        if (std::string(step) != "scriptDone") return;
        fs::rename(carrier, carrier + " moved");
        fs::create_directory_symlink(elsewhere, carrier);
    };
    const Slimmer engine = slimmer(shellRunner(), environment);
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    // Known only after prepare; the checkpoint lambda reads it by reference.
    carrier = prepared->carrier;
    const auto outcomes = engine.commit({*prepared});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    // The record's backup reaches the original's bytes: the record names where the original really
    // lies.
    EXPECT_EQ(readFile(outcomes[0].record->backup + "/Contents/MacOS/Sample"), originalExecutable_);
    // Nothing went through the link into the linked folder.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const auto restored = slimmer(shellRunner(), passwordRoad(app_)).restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

// What the disk says decides, whatever took the carrier away from the work
// folder once the helper had put the original in it: the slimmed app is
// recorded, with its original where it is now, or with a line that says where
// it was when it is nowhere to be found.
TEST_F(SlimmerTest, ACarrierTakenOutOfTheWorkFolderAfterTheHelperRanLeavesTheSlimmedAppRecorded) {
    // Where the carrier goes once the helper's script is done: a folder the engine does not know,
    // the sandbox Trash, or the folder that holds the work folder.
    enum class Where { unknownPlace, trash, besideTheWorkFolder };
    for (const Where where : {Where::unknownPlace, Where::trash, Where::besideTheWorkFolder}) {
        const int index = static_cast<int>(where);
        SCOPED_TRACE(index);
        // Each place gets its own apps folder and copy of the app, so the cases never meet.
        const std::string folder = sandbox_.applications("Case" + std::to_string(index));
        makeFolders(folder);
        const std::string app = folder + "/Sample.app";
        fs::copy(app_, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // passwordRoad for this copy, so its swap goes through the helper.
        SlimmerEnvironment environment = passwordRoad(app);
        std::string carrier, movedTo;
        environment.checkpoint = [&](const char* step) {
            if (std::string(step) != "scriptDone") return;
            // For besideTheWorkFolder the folder is the carrier's grandparent: the carrier lies in
            // the work folder, which lies in that folder.
            const std::string into = where == Where::unknownPlace ? sandbox_.root() + "/elsewhere"
                : where == Where::trash                           ? *paths_.trashOverride + "/taken"
                                        : deletingLastComponent(deletingLastComponent(carrier));
            makeFolders(into);
            movedTo = into + "/" + lastComponent(carrier);
            fs::rename(carrier, movedTo);
        };
        const Slimmer engine = slimmer(shellRunner(), environment);
        SlimPlan plan = engine.plan(installedApp(app, "Sample"), {});
        // Blocker cleared as planFor clears it; the fixture is below the floor.
        plan.blocker.reset();
        const auto prepared = engine.prepare(plan);
        ASSERT_TRUE(prepared) << prepared.error().description();
        carrier = prepared->carrier;
        const auto outcomes = engine.commit({*prepared});
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
        const SlimRecord& record = *outcomes[0].record;
        EXPECT_EQ(MachO::families(app + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
        // Wherever the carrier went, the work folder is removed.
        EXPECT_FALSE(exists(prepared->workspace));
        // The history holds the record, and no step under way.
        const auto all = SlimHistory(paths_).loadAll();
        ASSERT_TRUE(all);
        // Exactly one record for this app, equal to the outcome's record, so no pending step was
        // left in the history.
        ASSERT_EQ(std::count_if(all->begin(), all->end(), [&](const SlimRecord& e) { return e.appURL == app; }), 1);
        EXPECT_EQ(*std::find_if(all->begin(), all->end(), [&](const SlimRecord& e) { return e.appURL == app; }),
                  record);
        switch (where) {
            case Where::unknownPlace:
                // Slimmed all the same; the line says so, and where the original was.
                ASSERT_TRUE(outcomes[0].error);
                EXPECT_EQ(outcomes[0].error->description(),
                          "The app was slimmed, but its original was moved away from " + carrier +
                              " before it could go to the Trash, so it cannot be put back from here.");
                // The original stays where it was moved; nothing brings it back.
                EXPECT_EQ(readFile(movedTo + "/Sample.app/Contents/MacOS/Sample"), originalExecutable_);
                break;
            case Where::trash:
                EXPECT_FALSE(outcomes[0].error) << outcomes[0].error->description();
                // Found inside the Trash, the carrier is recorded where it now lies.
                EXPECT_EQ(record.carrier, movedTo);
                break;
            case Where::besideTheWorkFolder:
                EXPECT_FALSE(outcomes[0].error) << outcomes[0].error->description();
                // Still beside the work folder, outside the Trash: the engine took it from there
                // into the Trash.
                EXPECT_FALSE(exists(movedTo));
                ASSERT_TRUE(record.carrier);
                EXPECT_TRUE(isInside(*record.carrier, *paths_.trashOverride)) << *record.carrier;
                break;
        }
        // An original the history cannot reach is not restored.
        if (where == Where::unknownPlace) continue;
        EXPECT_EQ(readFile(record.backup + "/Contents/MacOS/Sample"), originalExecutable_);
        const auto restored = slimmer(shellRunner(), passwordRoad(app)).restore(record);
        ASSERT_TRUE(restored) << restored.error().description();
        EXPECT_EQ(readFile(app + "/Contents/MacOS/Sample"), originalExecutable_);
    }
}

TEST_F(SlimmerTest, AHelperFolderHoldingWhatTheHelperDidNotMakeIsSaidAsTheHelperSaysIt) {
    // A stand-in helper that makes its folder, took the app's place for
    // something else (as a race of names would), and says so.
    TempDir dir;
    // A shell script put in the helper's place.
    const std::string helper = dir / "helper";
    // It reads key and value lines from the requests; values are hex text after a leading "x",
    // turned back into characters by awk two digits at a time. From the folder and staging keys it
    // makes the staging folder, moves the app into it, prints its line and exits with 1.
    writeFile(helper, R"(#!/bin/sh
text() {
  printf '%s' "${1#x}" | awk '{ h = "0123456789abcdef"
    for (i = 1; i < length($0); i += 2)
      printf "%c", (index(h, substr($0, i, 1)) - 1) * 16 + index(h, substr($0, i + 1, 1)) - 1 }'
}
while read -r key a b c; do
  case $key in folder) folder=$(text "$a");; staging) staging=$(text "$a");; esac
done
mkdir "$folder/$staging" && mv "$folder/Sample.app" "$folder/$staging/" || exit 2
echo "Sample.app changed while it was being replaced; what took its place is left in $folder/$staging for the administrator." >&2
exit 1
)");
    ::chmod(helper.c_str(), 0755);
    SlimmerEnvironment environment = passwordRoad(app_);
    // The helper is replaced but stays trusted, since passwordRoad trusts any path.
    environment.helperTool = helper;
    const Slimmer engine = slimmer(shellRunner(), environment);
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].error);
    // The trailing space is cut below to get the one folder's name.
    const std::string held = helperFolders();
    ASSERT_NE(held, "");
    // The error is the helper's own line, with the staging folder's full path in it.
    EXPECT_EQ(outcomes[0].error->description(),
              "Sample.app changed while it was being replaced; what took its place is left in " +
                  sandbox_.applications(held.substr(0, held.size() - 1)) + " for the administrator.");
}

TEST_F(SlimmerTest, AnOriginalTheHelperStillHoldsIsSaidToGoToTheTrashAtTheNextStart) {
    const SlimPlan plan = planFor(slimmer());
    ::setenv("BRIGHTNOOK_HELPER_STOP_AT", "exchanged", 1);
    // While the variable is set, the helper stops dead at its "exchanged" step, with the slim copy
    // in place and the original still in its folder; Unset clears it however the test ends, since
    // it would stop every later helper run.
    struct Unset {
        ~Unset() { ::unsetenv("BRIGHTNOOK_HELPER_STOP_AT"); }
    } unset;
    const Slimmer engine = slimmer(shellRunner(), passwordRoad(app_));
    const auto prepared = engine.prepare(plan);
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    ::unsetenv("BRIGHTNOOK_HELPER_STOP_AT");
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_EQ(outcomes[0].error->description(),
              "The app was slimmed, but its original is still held aside. The next start of Brightnook puts it in "
              "the Trash.");
    const std::string held = helperFolders();
    ASSERT_NE(held, "");
    // The helper's folder keeps the original's bytes.
    EXPECT_EQ(readFile(sandbox_.applications(held.substr(0, held.size() - 1)) + "/Sample.app/Contents/MacOS/Sample"),
              originalExecutable_);
}

TEST_F(SlimmerTest, BehindThePromptTheHelperIsTheProgramItRuns) {
    TempDir dir;
    const std::string prompt = dir / "pkexec";
    // A prompt program that records its arguments and standard input and does nothing else.
    writeFile(prompt,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "arguments") + "'\ncat > '" + (dir / "input") + "'\n");
    ::chmod(prompt.c_str(), 0755);
    SlimmerEnvironment environment = passwordRoad(app_);
    // With a prompt tool set, the engine runs it itself rather than through the runner.
    environment.promptTool = prompt;
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, environment);
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    EXPECT_EQ(runner->runCount(), 0u);
    // The prompt is asked not to start an agent of its own and is given the helper's path as the
    // program to run.
    EXPECT_EQ(readFile(dir / "arguments"), std::string("--disable-internal-agent\n") + BRIGHTNOOK_HELPER_TOOL + "\n");
    // The requests reach the helper on standard input, starting with the slim request.
    EXPECT_EQ(readFile(dir / "input").find("request slim\n"), 0u);
    // The prompt did nothing, so commit reports an error and the app is unchanged.
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, CancelledOrIneffectivePromptsReplaceNothing) {
    // A runner that cancels gives cancelled; the other two, whose runs leave the app as it was,
    // give notReplaced.
    for (const auto& [runner, kind] : {std::pair{cancellingRunner(), SlimError::Kind::cancelled},
                                       std::pair{recordingRunner(), SlimError::Kind::notReplaced},
                                       std::pair{failingRunner(), SlimError::Kind::notReplaced}}) {
        const Slimmer engine = slimmer(runner, passwordRoad(app_));
        const auto prepared = engine.prepare(planFor(engine));
        ASSERT_TRUE(prepared);
        const auto outcomes = engine.commit({*prepared});
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_TRUE(outcomes[0].error);
        EXPECT_EQ(outcomes[0].error->kind, kind);
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
        // Each failed commit removes its work folder.
        EXPECT_EQ(workFolders(), "");
    }
}

TEST_F(SlimmerTest, TrustedHelperIsWhatRunsAsAdministrator) {
    SlimmerEnvironment environment = passwordRoad(app_);
    environment.helperTool = "/bin/false"; // trusted, and always says no
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, environment);
    // trustedHelper gives the helper's path, since isTrusted accepts anything.
    ASSERT_TRUE(engine.trustedHelper());
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].error);
    // A helper that exits nonzero leaves the app unreplaced.
    EXPECT_EQ(outcomes[0].error->kind, SlimError::Kind::notReplaced);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, WithoutATrustedHelperNothingIsReplacedOrPutBackAsAdministrator) {
    TempDir dir;
    // A program anybody may write; the loop also tries a path with nothing at it.
    writeFile(dir / "writable", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "writable").c_str(), 0777);
    // First slimmed through a trusted helper, so there is something to restore.
    const auto slimRecord = slimmer(shellRunner(), passwordRoad(app_)).slim(planFor(slimmer()));
    ASSERT_TRUE(slimRecord) << slimRecord.error().description();
    for (const std::string& tool : {dir / "missing", dir / "writable"}) {
        SCOPED_TRACE(tool);
        SlimmerEnvironment environment = passwordRoad(app_);
        environment.helperTool = tool;
        // Only paths ending in "/trusted" count, so neither tool does.
        environment.isTrusted = [](const std::string& path) { return path.ends_with("/trusted"); };
        const auto runner = shellRunner();
        const Slimmer engine = slimmer(runner, environment);
        // No trusted helper: trustedHelper gives nullopt.
        EXPECT_EQ(engine.trustedHelper(), std::nullopt);
        // The refusal names the place the helper must have and what makes it trusted there.
        const std::string line =
            "Apps installed for all users are slimmed by brightnook-slim-helper, which must be "
            "installed for all users at " +
            tool +
            " (it and every folder above it owned by root and writable by nobody else), so the app was left as it "
            "was.";
        const auto restored = engine.restore(*slimRecord);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().description(), line);
        // Nothing reached the runner, the app stays slim and the record stays in the history.
        EXPECT_EQ(runner->runCount(), 0u);
        EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
        EXPECT_EQ(SlimHistory(paths_).load(), std::vector<SlimRecord>{*slimRecord});
        EXPECT_EQ(workFolders(), "");
    }
    // A trusted helper restores the app before the second half.
    ASSERT_TRUE(slimmer(shellRunner(), passwordRoad(app_)).restore(*slimRecord));
    for (const std::string& tool : {dir / "missing", dir / "writable"}) {
        SlimmerEnvironment environment = passwordRoad(app_);
        environment.helperTool = tool;
        // An empty isTrusted falls back to the engine's own rule, which refuses both tools.
        environment.isTrusted = {}; // the real rule
        const auto runner = shellRunner();
        const Slimmer engine = slimmer(runner, environment);
        const auto prepared = engine.prepare(planFor(engine));
        ASSERT_TRUE(prepared) << prepared.error().description();
        const auto outcomes = engine.commit({*prepared});
        ASSERT_TRUE(outcomes[0].error) << tool;
        EXPECT_NE(outcomes[0].error->description().find("must be installed for all users at " + tool),
                  std::string::npos)
            << outcomes[0].error->description();
        // Refused before any script runs.
        EXPECT_EQ(runner->runCount(), 0u);
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
        EXPECT_EQ(workFolders(), "");
    }
}

TEST_F(SlimmerTest, FolderSwappedForALinkIsNeverFollowed) {
    // Another app with the same layout, whose files must stay as they are.
    const std::string elsewhere = sandbox_.root() + "/Other";
    makeFolders(elsewhere);
    SlimAppSpec spec;
    // The other app has the same Kit layout, so a link into it would give the copy a file at the
    // expected path.
    spec.programs = {{"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"}};
    const std::string other = makeApp(elsewhere, spec);
    const std::string otherKit = other + "/Contents/Frameworks/Kit.framework/Contents/MacOS/Kit";
    const std::string otherBytes = readFile(otherKit);

    const Slimmer engine = slimmer();
    const SlimPlan plan = planFor(engine);
    // After planning, Kit's MacOS folder becomes a link to the other app's MacOS folder.
    const std::string folder = app_ + "/Contents/Frameworks/Kit.framework/Contents/MacOS";
    fs::remove_all(folder);
    fs::create_directory_symlink(deletingLastComponent(otherKit), folder);
    const auto prepared = engine.prepare(plan);
    ASSERT_FALSE(prepared);
    // prepare stops with the changed-app error, and the other app's Kit keeps its bytes.
    EXPECT_NE(prepared.error().description().find("The app changed while it was being slimmed ("), std::string::npos)
        << prepared.error().description();
    EXPECT_EQ(readFile(otherKit), otherBytes);
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, WorkFolderLiesOnTheAppsVolume) {
    const std::string applications = sandbox_.applications();
    const std::string shared = sandbox_.root() + "/shared";
    makeFolders(shared);
    // runInPrivateMounts runs the lambda in a child with mounts of its own, so the tmpfs goes with
    // it; each return code names the check that failed.
    const int status = runInPrivateMounts([&] {
        // A tmpfs over the Applications folder puts the app on a volume of its own.
        if (!mountTmpfs(applications)) return 10;
        // The support folder is on another volume now; so is the shared folder.
        SlimmerEnvironment elsewhere;
        elsewhere.temporaryFolder = shared;
        const Slimmer beside(paths_, recordingRunner(), elsewhere);
        // Neither the support folder nor the shared folder is on the app's volume, so the work
        // folder goes into the app's folder with a hidden ".Brightnook." name.
        const auto folder = beside.makeWorkFolder(applications + "/Any.app");
        if (!folder || deletingLastComponent(*folder) != applications) return 11;
        if (!lastComponent(*folder).starts_with(".Brightnook.")) return 12;
        // A shared folder on the app's volume comes first.
        makeFolders(applications + "/tmp");
        SlimmerEnvironment there;
        there.temporaryFolder = applications + "/tmp";
        // A shared folder on the app's volume is taken before the app's own folder.
        const auto inShared = Slimmer(paths_, recordingRunner(), there).makeWorkFolder(applications + "/Any.app");
        if (!inShared || deletingLastComponent(*inShared) != applications + "/tmp") return 13;
        // Swapping across volumes fails cleanly.
        makeFolders(shared + "/x");
        makeFolders(applications + "/y");
        // exchangePaths between volumes fails with cross_device_link and leaves both paths as they
        // were.
        if (platform::exchangePaths(shared + "/x", applications + "/y") != std::errc::cross_device_link) return 14;
        if (!exists(shared + "/x") || !exists(applications + "/y")) return 15;
        return 0;
    });
    // Skips where private mounts are not available.
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

// The app's folder mounted once more over itself (a bind mount) lies on the
// app's volume but not on the mount of the support folder or the shared
// folder: nothing moves between them by rename, so the work folder goes
// beside the app.
TEST_F(SlimmerTest, WorkFolderLiesOnTheAppsMount) {
    const std::string applications = sandbox_.applications();
    const std::string shared = sandbox_.root() + "/shared";
    makeFolders(shared);
    const int status = runInPrivateMounts([&] {
        // A folder mounted over itself keeps its device but is a mount of its own, and rename does
        // not cross mounts even on one file system.
        if (!bindMount(applications, applications)) return 10;
        SlimmerEnvironment environment;
        environment.temporaryFolder = shared;
        const auto folder = Slimmer(paths_, recordingRunner(), environment).makeWorkFolder(applications + "/Any.app");
        if (!folder) return 11;
        if (deletingLastComponent(*folder) != applications) return 12;
        return 0;
    });
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

TEST_F(SlimmerTest, AppOfAnotherOwnerGoesThroughThePromptAndKeepsItsOwner) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the app away";
    const auto runner = shellRunner();
    // trusted({}) keeps canWrite at its default, so only the ownership change decides the road.
    const Slimmer engine = slimmer(runner, trusted({}));
    // Planned while it is root's (the planner leaves another user's app
    // alone), then given away: replacing it keeps whatever owner it has.
    const SlimPlan plan = planFor(engine);
    ASSERT_EQ(::system(("/bin/chown -R -h 65534:65534 " + RootScript::quote(app_)).c_str()), 0);
    // Now another user's app, so the user's own process cannot swap it.
    EXPECT_TRUE(engine.needsPassword(plan));
    const auto prepared = engine.prepare(plan);
    ASSERT_TRUE(prepared) << prepared.error().description();
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    EXPECT_EQ(runner->runCount(), 1u);
    // The recorded root owner is the new owner.
    EXPECT_EQ(outcomes[0].record->rootOwner, "65534:65534");
    struct stat status {};
    ASSERT_EQ(::lstat((app_ + "/Contents/MacOS/Sample").c_str(), &status), 0);
    // The installed copy keeps that owner.
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});

    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    // Restoring goes through the helper too.
    EXPECT_EQ(runner->runCount(), 2u);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

namespace {

// Runs `work` with a slimmer in a child process that stops dead (no clean-up
// of any kind) when it reaches `step`; its exit status, 42 when it stopped there.
// `helperStep` stops the administrator helper dead at that step of its own
// (as a power cut would stop both).
int stopAt(const std::string& step, SystemPaths paths, SlimmerEnvironment environment,
           const std::function<void(const Slimmer&)>& work, const std::string& helperStep = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Only the child's environment gets the helper's stop step.
        if (!helperStep.empty()) ::setenv("BRIGHTNOOK_HELPER_STOP_AT", helperStep.c_str(), 1);
        // At the named step the child leaves with _exit, running no destructor or handler, as a
        // kill would; a step name no checkpoint has, "" among them, lets the work run to its end
        // and exit with 0.
        environment.checkpoint = [step](const char* reached) {
            if (step == reached) ::_exit(42);
        };
        work(Slimmer(std::move(paths), shellRunner(), std::move(environment)));
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(SlimmerTest, AStartAfterAKillWhileSlimmingSettlesEveryStep) {
    struct Case {
        const char* step;
        bool password;
        bool slim;               // whether the app is slim once settled
        const char* helper = ""; // where the administrator helper stops too
    };
    // Engine checkpoints of a slim on the user's own road, then on the password road, then the
    // helper's own steps with the engine held at scriptDone; slim says whether the step had
    // already put the thinned copy in place.
    const std::vector<Case> cases = {
        {"copied", false, false},
        {"replacing", false, false},
        {"exchanged", false, true},
        {"originalAside", false, true},
        {"trashed", false, true},
        {"recorded", false, true},
        {"scriptStarting", true, false},
        {"scriptDone", true, true},
        // A power cut inside the administrator's step: at each of its moves.
        {"scriptDone", true, false, "copied"},
        {"scriptDone", true, true, "exchanged"},
        {"scriptDone", true, true, "moved"},
        {"scriptDone", true, true, "cleared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.helper);
        const SlimmerEnvironment environment = c.password ? passwordRoad(app_) : SlimmerEnvironment{};
        // The plan is made again each round, after the previous round's restore.
        const SlimPlan plan = planFor(slimmer());
        // Every case must reach its step; 42 proves the child stopped there.
        ASSERT_EQ(stopAt(
                      c.step, paths_, environment,
                      [&](const Slimmer& engine) {
                          const auto prepared = engine.prepare(plan);
                          if (prepared) engine.commit({*prepared});
                      },
                      c.helper),
                  42);
        // Cut before "cleared", the helper leaves its folder; after it, none.
        if (*c.helper) {
            EXPECT_EQ(helperFolders() != "", std::string(c.helper) != "cleared");
        }

        // The next start settles what the helper holds through the helper.
        const std::int64_t found = slimmer(shellRunner(), passwordRoad(app_)).settlePending();
        const auto records = SlimHistory(paths_).load();
        const auto all = SlimHistory(paths_).loadAll();
        // The apps it found slimmed count as saved now; one recorded already counted.
        EXPECT_EQ(found, c.slim && std::string(c.step) != "recorded" && !records.empty() ? records[0].savedBytes : 0);
        ASSERT_TRUE(all);
        // Settling leaves no pending entry: everything loadAll gives is a plain record.
        EXPECT_EQ(all->size(), records.size()) << "an entry is still pending";
        EXPECT_EQ(workFolders(), "");
        EXPECT_EQ(helperFolders(), "");
        if (c.slim) {
            EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
            EXPECT_EQ(SignatureCheck::verify(app_, {true, true}), std::nullopt);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(readFile(records[0].backup + "/Contents/MacOS/Sample"), originalExecutable_);
            EXPECT_GT(records[0].savedBytes, 0);
            // And back again, for the next case.
            const auto restored = slimmer(shellRunner(), passwordRoad(app_)).restore(records[0]);
            ASSERT_TRUE(restored) << restored.error().description();
        } else {
            EXPECT_TRUE(records.empty());
        }
        // Either way the app ends with the original bytes, and the history ends empty.
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
        EXPECT_TRUE(SlimHistory(paths_).load().empty());
    }
}

TEST_F(SlimmerTest, AStartAfterAKillWhileRestoringFinishesOrTakesItBack) {
    struct Case {
        const char* step;
        bool password;
        bool slim;               // whether the app is slim once settled
        const char* helper = ""; // where the administrator helper stops too
    };
    // Kills at each checkpoint of a restore on both roads, then the helper cut at its own steps
    // while the engine waits at putBack; slim says whether settling must leave the app slim and
    // recorded.
    const std::vector<Case> cases = {
        {"restoring", false, true},        {"takenFromTrash", false, true},
        {"putBack", false, false},         {"restoring", true, true},
        {"takenFromTrash", true, true},    {"putBack", true, false},
        {"putBack", true, true, "taken"},  {"putBack", true, false, "exchanged"},
        {"putBack", true, false, "moved"}, {"putBack", true, true, "restoring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.helper + (c.password ? " as administrator" : ""));
        const SlimmerEnvironment environment = c.password ? passwordRoad(app_) : SlimmerEnvironment{};
        // Slimmed first, on the road the restore will take.
        const auto record = slimmer(shellRunner(), environment).slim(planFor(slimmer()));
        ASSERT_TRUE(record) << record.error().description();
        ASSERT_EQ(SlimHistory(paths_).load(), std::vector<SlimRecord>{*record});
        // The restore in the child stops dead at the step.
        ASSERT_EQ(stopAt(
                      c.step, paths_, environment, [&](const Slimmer& engine) { engine.restore(*record); }, c.helper),
                  42);

        // Settles on the password road, so that steps the helper holds can be finished through it.
        slimmer(shellRunner(), passwordRoad(app_)).settlePending();
        const auto records = SlimHistory(paths_).load();
        EXPECT_EQ(SlimHistory(paths_).loadAll()->size(), records.size()) << "an entry is still pending";
        EXPECT_EQ(workFolders(), "");
        EXPECT_EQ(helperFolders(), "");
        if (c.slim) {
            EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(readFile(records[0].backup + "/Contents/MacOS/Sample"), originalExecutable_);
            const auto restored = slimmer(shellRunner(), passwordRoad(app_)).restore(records[0]);
            ASSERT_TRUE(restored) << restored.error().description();
        } else {
            EXPECT_TRUE(records.empty());
        }
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    }
}

TEST_F(SlimmerTest, WorkFoldersNoEntryNamesAreRemovedAtTheNextStart) {
    // A Work- folder named as the engine names them, left with content by a kill.
    const std::string stray = paths_.supportDirectory() + "/Work-" + RootScript::freshUUID();
    makeFolders(stray + "/Sample.app/Contents");
    writeFile(stray + "/Sample.app/Contents/file", "left by a kill");
    // A file whose name only starts with "Work".
    writeFile(paths_.supportDirectory() + "/Worksheet", "not a work folder");
    // Only folders named as the engine names them, and real ones.
    makeFolders(paths_.supportDirectory() + "/Work-mine");
    const std::string elsewhere = sandbox_.root() + "/elsewhere";
    writeFile(elsewhere + "/kept", "not ours");
    const std::string link = paths_.supportDirectory() + "/Work-" + RootScript::freshUUID();
    // A link with a Work- name that leads outside; settling must neither follow it nor touch what
    // it leads to.
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    slimmer().settlePending();
    EXPECT_FALSE(exists(stray));
    EXPECT_TRUE(exists(paths_.supportDirectory() + "/Work-mine"));
    // The link itself stays.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(exists(paths_.supportDirectory() + "/Worksheet"));
    EXPECT_EQ(readFile(elsewhere + "/kept"), "not ours");
}

namespace {

// Each file's blocks once, as the volume counts them.
std::int64_t allocated(const std::string& tree) {
    // A file met under more than one name counts once, keyed by device and inode.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // Links are left out, and a second name of a file adds nothing.
        if (S_ISLNK(status.st_mode) || !seen.insert({status.st_dev, status.st_ino}).second) continue;
        // st_blocks counts 512-byte units.
        total += std::int64_t(status.st_blocks) * 512;
    }
    struct stat top {};
    ::lstat(tree.c_str(), &top);
    // The top folder's own blocks count too.
    return total + std::int64_t(top.st_blocks) * 512;
}

// lstat status of a path; all zero if lstat fails.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// An attribute's raw value, read without following a link; empty when missing or longer than 256
// bytes.
std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, std::size_t(size));
}

} // namespace

TEST_F(SlimmerTest, TheCopyIsTrueToTheOriginalLikeCpA) {
    // Two names of one universal helper (sealed as code of its own), a file
    // with holes, an access control list.
    SlimAppSpec spec;
    spec.name = "Linked";
    spec.programs = {{"Helpers/one", "universal-signed"}};
    spec.seal = false;
    const std::string app = makeApp(sandbox_.applications(), spec);
    // A second name for the helper, made after makeApp and before sealing.
    ASSERT_EQ(::link((app + "/Contents/Helpers/one").c_str(), (app + "/Contents/Helpers/two").c_str()), 0);
    // 8 MiB long with only four bytes written at 4 MiB, so most of the file is a hole.
    const std::string sparse = app + "/Contents/Resources/sparse.dat";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
        ASSERT_EQ(::pwrite(fd, "data", 4, 4 << 20), 4);
        ::close(fd);
    }
    // user::rw- user:65534:r-- group::r-- mask::r-- other::r--
    std::string acl = {2, 0, 0, 0};
    // Packs each entry as tag, permission and id in little-endian order after the header, the raw
    // form of the system.posix_acl_access attribute.
    for (const auto& [tag, perm, id] : {std::tuple{1, 6, -1}, std::tuple{2, 4, 65534}, std::tuple{4, 4, -1},
                                        std::tuple{0x10, 4, -1}, std::tuple{0x20, 4, -1}}) {
        const std::uint32_t uid = std::uint32_t(id);
        acl += {char(tag), char(tag >> 8), char(perm),      char(perm >> 8),
                char(uid), char(uid >> 8), char(uid >> 16), char(uid >> 24)};
    }
    const std::string readme = app + "/Contents/Resources/readme.txt";
    // Where the file system refuses the attribute, the ACL check below is skipped.
    const bool haveACL = ::setxattr(readme.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    SealOptions seal;
    // Both names are sealed as code of their own.
    seal.nested = {"Helpers/one", "Helpers/two"};
    ASSERT_TRUE(sealBundle(app, seal));
    const std::string reference = sandbox_.root() + "/reference.app";
    // cp -a makes the reference: what a faithful copy keeps, holes and hard links included.
    ASSERT_EQ(::system(("/usr/bin/cp -a " + RootScript::quote(app) + " " + RootScript::quote(reference)).c_str()), 0);

    const Slimmer engine = slimmer();
    SlimPlan plan = engine.plan(installedApp(app, "Linked"), {});
    plan.blocker.reset();
    std::set<std::string> listed;
    for (const SlimFile& file : plan.files) listed.insert(file.relativePath);
    // The plan lists both names of the helper.
    ASSERT_EQ(listed, (std::set<std::string>{"Contents/MacOS/Linked", "Contents/Helpers/one", "Contents/Helpers/two"}));
    const auto prepared = engine.prepare(plan);
    ASSERT_TRUE(prepared) << prepared.error().description();
    const std::string clone = prepared->clone;

    // One thinned file with both names, as cp -a keeps one file with both.
    const auto one = statusOf(clone + "/Contents/Helpers/one"), two = statusOf(clone + "/Contents/Helpers/two");
    EXPECT_EQ(one.st_ino, two.st_ino);
    // The same link count as in the reference copy.
    EXPECT_EQ(one.st_nlink, statusOf(reference + "/Contents/Helpers/one").st_nlink);
    EXPECT_EQ(MachO::families(clone + "/Contents/Helpers/two"), std::set<CPUFamily>{CPUFamily::arm});
    // The holes stay holes.
    EXPECT_EQ(statusOf(clone + "/Contents/Resources/sparse.dat").st_blocks,
              statusOf(reference + "/Contents/Resources/sparse.dat").st_blocks);
    EXPECT_EQ(readFile(clone + "/Contents/Resources/sparse.dat"), readFile(sparse));
    if (haveACL) {
        EXPECT_EQ(attribute(clone + "/Contents/Resources/readme.txt", "system.posix_acl_access"),
                  attribute(reference + "/Contents/Resources/readme.txt", "system.posix_acl_access"));
    }
    // What the volume gains, each file once.
    EXPECT_EQ(prepared->saved, allocated(reference) - allocated(clone));
    engine.discard(*prepared);
}

TEST_F(SlimmerTest, ASupportFolderThatIsNotUTF8KeepsEveryStepExact) {
    // A data folder name with bytes that are not UTF-8; the support folder and its Work- folders
    // lie below it.
    paths_.dataFolder = sandbox_.root() + "/data \xFF\xFE";
    const SlimPlan plan = planFor(slimmer());

    // Slimmed: one record, nothing pending.
    const auto record = slimmer().slim(plan);
    ASSERT_TRUE(record) << record.error().description();
    EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{*record});
    // A finished slim leaves nothing to settle: 0, and the same record.
    EXPECT_EQ(slimmer().settlePending(), 0);
    EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{*record});
    // Restored, so that the stopped slim below starts from the original.
    ASSERT_TRUE(slimmer().restore(*record));

    // Stopped after the exchange: the next start finds the real work folder
    // and records the original that lies in it.
    ASSERT_EQ(stopAt("exchanged", paths_, {},
                     [&](const Slimmer& engine) {
                         const auto prepared = engine.prepare(plan);
                         if (prepared) engine.commit({*prepared});
                     }),
              42);
    // The stopped slim is found and recorded; its saved bytes count, so the result is positive.
    EXPECT_GT(slimmer().settlePending(), 0);
    const auto records = SlimHistory(paths_).load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(SlimHistory(paths_).loadAll()->size(), 1u);
    EXPECT_EQ(readFile(records[0].backup + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, SettlingRemovesOnlyWorkFoldersTheEngineMade) {
    SlimmerEnvironment environment;
    // The temporary folder the engine may use lies in the sandbox.
    environment.temporaryFolder = sandbox_.root() + "/tmp";
    const std::string support = paths_.supportDirectory();
    // A path's identity (device, inode, birth) in the history's form.
    const auto identity = [](const std::string& path) {
        const auto found = platform::identityOf(path);
        return std::optional(SlimIdentity{found->device, found->inode, found->birth});
    };
    struct Case {
        const char* what;
        std::string folder;
        bool replacing; // else preparing
        bool sameIdentity;
        bool removed;
    };
    // A folder of the user's own that the history names as a work folder.
    const std::string home = paths_.home + "/Documents";
    // Removed only where the folder bears a name the engine gives, in a place it uses, and the
    // identity the history recorded; the "made later" folder has the right name but the app's
    // identity.
    const std::vector<Case> cases = {
        {"a folder of the user's", home, false, true, false},
        {"a folder of the user's, the app unchanged", home, true, true, false},
        {"a temporary folder made later", environment.temporaryFolder + "/Brightnook.a1B2c3", false, false, false},
        {"a temporary folder of ours", environment.temporaryFolder + "/Brightnook.d4E5f6", false, true, true},
        {"a folder of ours beside the app", sandbox_.applications(".Brightnook.g7H8i9"), true, true, true},
        {"a folder of ours in the support folder", support + "/Work-" + RootScript::freshUUID(), false, true, true},
    };
    std::vector<SlimRecord> entries;
    for (const Case& c : cases) {
        // A kept file shows whether settling removed the folder.
        writeFile(c.folder + "/kept", c.what);
        // Backup inside the case's folder; the other fields empty or zero.
        SlimRecord entry{"Sample", app_, c.folder + "/Sample.app", {}, 0, 0, {}, {}, {}};
        // A preparing or replacing step naming the folder as its workspace.
        entry.pending = SlimIntent{c.replacing ? SlimIntent::Step::replacing : SlimIntent::Step::preparing,
                                   c.folder,
                                   identity(app_),
                                   {},
                                   {},
                                   {}};
        // The recorded work-folder identity is the folder's own or, for a mismatch, the app's.
        entry.pending->workFolder = c.sameIdentity ? identity(c.folder) : identity(app_);
        entries.push_back(entry);
    }
    // Written as encoded text straight to the history file.
    writeFile(SlimHistory(paths_).file(), encodeSlimRecords(entries));
    slimmer(shellRunner(), environment).settlePending();
    for (const Case& c : cases) EXPECT_EQ(exists(c.folder + "/kept"), !c.removed) << c.what;
    // Every pending entry is settled and dropped, whether or not its folder went.
    EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{});
    // None of these steps touched the app.
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

namespace {

// Both ends of a pipe, closed when it goes.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe() { closeBoth(); }
    // Closes each end still open; std::exchange marks it closed so it is closed only once.
    void closeBoth() {
        for (int& end : ends)
            if (end >= 0) ::close(std::exchange(end, -1));
    }
    // Closes one end if it is still open.
    void closeEnd(int which) {
        if (ends[which] >= 0) ::close(std::exchange(ends[which], -1));
    }
};

} // namespace

TEST_F(SlimmerTest, ASecondProcessSettlesNothingOfTheFirst) {
    const SlimPlan plan = planFor(slimmer());

    // Two engines of one process: a copy one of them prepared is not the other's to settle.
    const auto prepared = slimmer().prepare(plan);
    ASSERT_TRUE(prepared) << prepared.error().description();
    // A second engine in the same process settles nothing and leaves the first engine's copy.
    EXPECT_EQ(slimmer().settlePending(), 0);
    EXPECT_TRUE(exists(prepared->clone + "/Contents/MacOS/Sample"));
    // The prepared copy then commits through yet another engine.
    const auto outcomes = slimmer().commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    ASSERT_TRUE(slimmer().restore(*outcomes[0].record));

    // Another process, held in the middle of its commit while this one starts.
    Pipe reached, goOn;
    const pid_t child = ::fork();
    if (child == 0) {
        reached.closeEnd(0);
        goOn.closeEnd(1);
        SlimmerEnvironment environment;
        // At "replacing" the child writes a byte, then blocks reading goOn until the parent lets
        // it go.
        environment.checkpoint = [&](const char* step) {
            if (std::string(step) != "replacing") return;
            char byte = 1;
            // A failed write or read ends the child with 3.
            if (::write(reached.ends[1], &byte, 1) != 1 || ::read(goOn.ends[0], &byte, 1) < 0) ::_exit(3);
        };
        const Slimmer engine(paths_, shellRunner(), environment);
        const auto mine = engine.prepare(plan);
        if (!mine) ::_exit(2);
        const auto results = engine.commit({*mine});
        ::_exit(results.size() == 1 && results[0].record ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // Each process keeps only the ends it uses, so once the parent closes goOn the child's read
    // sees end of file.
    reached.closeEnd(1);
    goOn.closeEnd(0);
    int status = -1;
    // Lets the child go on and waits for it once; -2 marks a failed wait.
    const auto release = [&] {
        goOn.closeBoth(); // the child reads the end of its pipe and goes on
        if (status == -1 && ::waitpid(child, &status, 0) != child) status = -2;
    };
    // Releases the child on every way out, failed ASSERTs included, so it never stays blocked.
    struct Guard {
        std::function<void()> done;
        ~Guard() { done(); }
    } guard{release};
    char byte = 0;
    // Blocks until the child has reached its step.
    ASSERT_EQ(::read(reached.ends[0], &byte, 1), 1) << "the other process ended early";

    // While the child is held, this process settles nothing: the pending entry and its work folder
    // stay.
    EXPECT_EQ(slimmer().settlePending(), 0);
    const auto during = SlimHistory(paths_).loadAll();
    ASSERT_TRUE(during);
    ASSERT_EQ(during->size(), 1u);
    EXPECT_TRUE((*during)[0].pending);
    EXPECT_NE(workFolders(), "");

    // The child finishes, and its slim is recorded with its original.
    release();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process could not finish its slimming";
    const auto records = SlimHistory(paths_).load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(SlimHistory(paths_).loadAll()->size(), 1u);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(readFile(records[0].backup + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, WhatTheHelperHoldsForARunningProcessIsNotSettledByAnother) {
    const SlimPlan plan = planFor(slimmer());
    // Another process whose administrator step stopped with the copy in the
    // helper's folder, held before it looks at what the helper did.
    Pipe reached, goOn;
    const pid_t child = ::fork();
    if (child == 0) {
        reached.closeEnd(0);
        goOn.closeEnd(1);
        ::setenv("BRIGHTNOOK_HELPER_STOP_AT", "copied", 1);
        // The child's helper stops at its "copied" step; the child itself is held once the
        // helper's script returns.
        SlimmerEnvironment environment = passwordRoad(app_);
        environment.checkpoint = [&](const char* step) {
            if (std::string(step) != "scriptDone") return;
            char byte = 1;
            if (::write(reached.ends[1], &byte, 1) != 1 || ::read(goOn.ends[0], &byte, 1) < 0) ::_exit(3);
        };
        const Slimmer engine(paths_, shellRunner(), environment);
        const auto mine = engine.prepare(plan);
        if (!mine) ::_exit(2);
        engine.commit({*mine});
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    reached.closeEnd(1);
    goOn.closeEnd(0);
    int status = -1;
    const auto release = [&] {
        goOn.closeBoth();
        if (status == -1 && ::waitpid(child, &status, 0) != child) status = -2;
    };
    struct Guard {
        std::function<void()> done;
        ~Guard() { done(); }
    } guard{release};
    char byte = 0;
    ASSERT_EQ(::read(reached.ends[0], &byte, 1), 1) << "the other process ended early";
    const std::string held = helperFolders();
    ASSERT_NE(held, "");

    // This process starts meanwhile: the helper's folder and the step stay the other's.
    EXPECT_EQ(slimmer(shellRunner(), passwordRoad(app_)).settlePending(), 0);
    EXPECT_EQ(helperFolders(), held);
    const auto during = SlimHistory(paths_).loadAll();
    ASSERT_TRUE(during);
    ASSERT_EQ(during->size(), 1u);
    EXPECT_TRUE((*during)[0].pending);

    // Once that process has ended, the next start settles it through the helper.
    release();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After the child has ended the helper's folder is cleared; nothing was installed, so no bytes
    // count.
    EXPECT_EQ(slimmer(shellRunner(), passwordRoad(app_)).settlePending(), 0);
    EXPECT_EQ(helperFolders(), "");
    EXPECT_EQ(workFolders(), "");
    EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{});
    // The app was never swapped.
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, AnOriginalTheTrashRefusesStaysRecordedAndCanBePutBack) {
    const auto prepared = slimmer().prepare(planFor(slimmer()));
    ASSERT_TRUE(prepared) << prepared.error().description();
    SystemPaths refusing = paths_;
    refusing.trashOverride = sandbox_.root() + "/NoTrash";
    writeFile(*refusing.trashOverride, "a file, so nothing can go in");
    const Slimmer engine(refusing, shellRunner());

    // The commit runs through an engine whose Trash refuses everything.
    const auto outcomes = engine.commit({*prepared});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].record) << "the app was slimmed";
    ASSERT_TRUE(outcomes[0].error) << "and that its original stayed outside the Trash is said";
    // The slim stands; the error says the original stayed outside the Trash and gives its path.
    EXPECT_EQ(outcomes[0].error->kind, SlimError::Kind::backupStranded);
    EXPECT_EQ(outcomes[0].error->detail, prepared->backup);
    const SlimRecord record = *outcomes[0].record;
    EXPECT_EQ(record.backup, prepared->backup);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(readFile(record.backup + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{record});

    // The next start leaves it where it lies, recorded.
    EXPECT_EQ(engine.settlePending(), 0);
    EXPECT_EQ(SlimHistory(paths_).load(), std::vector<SlimRecord>{record});
    EXPECT_EQ(readFile(record.backup + "/Contents/MacOS/Sample"), originalExecutable_);

    // And it goes back.
    const auto restored = slimmer().restore(record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_TRUE(SlimHistory(paths_).loadAll()->empty());
    // Settling once more leaves no Work- folder.
    slimmer().settlePending();
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, AnAppWithALongNameGetsFoldersWhoseNamesFit) {
    std::string name;
    for (int i = 0; i < 120; ++i) name += "\xC3\xA9"; // "é", 240 bytes in all
    SlimAppSpec spec;
    spec.name = name;
    spec.bundleID = "com.example.long";
    spec.executable = "universal-signed";
    spec.programs = {{"Resources/helper", "universal-signed"}};
    const std::string app = makeApp(sandbox_.applications(), spec);
    const std::string executable = app + "/Contents/MacOS/" + name;
    const std::string original = readFile(executable);
    const Slimmer engine = slimmer();
    SlimPlan plan = engine.plan(installedApp(app, name, spec.bundleID), {});
    plan.blocker.reset();
    ASSERT_FALSE(plan.files.empty());

    const auto prepared = engine.prepare(plan);
    ASSERT_TRUE(prepared) << prepared.error().description();
    // Cut between two characters, never inside one.
    std::string kept;
    // 112 characters are 224 bytes; with "…" (3 bytes) and " (original with Intel code)" (27
    // bytes) the name is 254 bytes, while 113 characters would make it 256, over the 255-byte
    // limit for a name.
    for (int i = 0; i < 112; ++i) kept += "\xC3\xA9";
    EXPECT_EQ(lastComponent(prepared->carrier), kept + "… (original with Intel code)");
    EXPECT_LE(lastComponent(prepared->carrier).size(), 255u);

    // The long names still commit and restore.
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    EXPECT_EQ(MachO::families(executable), std::set<CPUFamily>{CPUFamily::arm});
    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_TRUE(restored->inTrash);
    EXPECT_EQ(readFile(executable), original);
}

namespace {

// Runs each script with /bin/sh as root, from a process that gave root up
// for the user's account but may take it back (its saved user ID is 0).
class RootShell final : public PrivilegedRunner {
public:
    // Counts the run, then runs the script in a child and waits for it; a child that does not exit
    // with 0 is a failure.
    std::optional<PrivilegeError> run(const std::string& script, const std::string&) const override {
        ++runs;
        const pid_t child = ::fork();
        if (child == 0) {
            // The child takes root back from its saved user ID before running the script; 126 if
            // it cannot, 127 if sh cannot be started.
            if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) ::_exit(126);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return PrivilegeError::failed("the script failed");
        return std::nullopt;
    }
    // mutable because run is const.
    mutable int runs = 0;
};

} // namespace

TEST_F(SlimmerTest, TheTrashOfAnotherVolumeIsMadeAsRemovalMakesIt) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make a volume whose top the user may not write";
    const std::string volume = sandbox_.root() + "/volume";
    const std::string data = sandbox_.root() + "/data";
    makeFolders(volume);
    makeFolders(data + "/xdg");
    std::string output;
    const int status = runInPrivateMounts(
        [&] {
            // The tmpfs is a volume of its own whose top folder is root's, set to 0755 below.
            if (!mountTmpfs(volume)) return 10;
            // The volume's top is root's and closed to the user; the user's
            // account may reach it and owns the app's folder.
            const std::string apps = volume + "/Applications";
            makeFolders(apps);
            // Copies the app onto the volume and gives the apps folder and the data folder to
            // nobody.
            const std::string copy = "/bin/cp -a " + RootScript::quote(app_) + " " + RootScript::quote(apps) +
                "/ && /bin/chown -R 65534:65534 " + RootScript::quote(apps) + " " + RootScript::quote(data);
            if (::system(copy.c_str()) != 0 || ::chmod(volume.c_str(), 0755) != 0) return 11;
            // Search permission on every folder above, so nobody can reach the sandbox.
            for (std::string up = sandbox_.root(); up != "/"; up = deletingLastComponent(up)) {
                struct stat folder {};
                if (::stat(up.c_str(), &folder) == 0) ::chmod(up.c_str(), folder.st_mode | 0111);
            }
            ::setenv("XDG_DATA_HOME", (data + "/xdg").c_str(), 1);
            // Becomes nobody with a saved user ID of 0, which RootShell uses to take root back.
            if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) return 12;

            SystemPaths paths = paths_;
            // No Trash override: the engine must find or make the volume's own Trash.
            paths.trashOverride.reset();
            paths.dataFolder = data;
            const auto runner = std::make_shared<RootShell>();
            const Slimmer engine(paths, runner);
            SlimPlan plan = engine.plan(installedApp(apps + "/Sample.app", "Sample"), {});
            plan.blocker.reset();
            // The user owns the apps folder, so the plan needs no password.
            if (plan.files.empty() || engine.needsPassword(plan)) return 13;
            const auto record = engine.slim(plan);
            if (!record) {
                std::printf("%s\n", record.error().description().c_str());
                return 14;
            }
            // Only one script ran, and the volume's Trash exists below as the user's, so making it
            // took that one run.
            if (runner->runs != 1) return 15;
            const std::string trash = volume + "/.Trash-65534";
            struct stat made {};
            // .Trash-65534 at the volume's top, the user's, with mode 0700.
            if (::lstat(trash.c_str(), &made) != 0 || made.st_uid != 65534 || (made.st_mode & 07777) != 0700) return 16;
            if (!record->carrier || !isInside(*record->carrier, trash + "/files")) return 17;
            if (readFile(record->backup + "/Contents/MacOS/Sample") != originalExecutable_) return 18;
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

// --- what an ordinary user may try against an app installed for all users ---

namespace {

// Every entry of the tree (links themselves) and who owns it.
std::vector<std::string> entriesNotOwnedBy(const std::string& tree, uid_t user, gid_t group) {
    std::vector<std::string> others;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        // lstat, so a link counts by its own owner.
        const struct stat status = statusOf(entry.path());
        if (status.st_uid != user || status.st_gid != group) others.push_back(entry.path());
    }
    return others;
}

} // namespace

TEST_F(SlimmerTest, EveryEntryInstalledAsAdministratorIsTheOriginalOwnersHardLinksIncluded) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the app to another owner";
    // Two names of one sealed resource, sealed again with both.
    const std::string hardA = app_ + "/Contents/Resources/hard-a.bin";
    writeFile(hardA, std::string(5000, 'h'));
    ASSERT_EQ(::link(hardA.c_str(), (app_ + "/Contents/Resources/hard-b.bin").c_str()), 0);
    SealOptions seal;
    seal.nested = {"Frameworks/Kit.framework"};
    // Sealed again, so both names are in the seal.
    ASSERT_TRUE(sealBundle(app_, seal));
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, trusted({}));
    // Planned while it is root's, as above.
    const SlimPlan plan = planFor(engine);
    // Given to nobody after planning.
    ASSERT_EQ(::system(("/bin/chown -R -h 65534:65534 " + RootScript::quote(app_)).c_str()), 0);
    const auto record = engine.slim(plan);
    ASSERT_TRUE(record) << record.error().description();
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    // Every installed entry keeps the owner the original had.
    EXPECT_EQ(entriesNotOwnedBy(app_, 65534, 65534), std::vector<std::string>{});
    // The two names stay one file, with a link count of 2.
    EXPECT_EQ(statusOf(app_ + "/Contents/Resources/hard-a.bin").st_ino,
              statusOf(app_ + "/Contents/Resources/hard-b.bin").st_ino);
    EXPECT_EQ(statusOf(app_ + "/Contents/Resources/hard-a.bin").st_nlink, 2u);
}

TEST_F(SlimmerTest, EveryEntryOfTheCopyKeepsItsOwnerGroupAndModeOnBothRoads) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give entries to other owners";
    SealOptions seal;
    seal.nested = {"Frameworks/Kit.framework"};
    // Entries of mixed owners and modes, as mixOwners gives them, sealed again with Kit nested.
    mixOwners(app_, 65533, 65534, seal);
    const std::vector<std::string> before = ownersAndModes(app_);
    const std::string executable = readFile(app_ + "/Contents/MacOS/Sample");
    const auto runner = shellRunner();
    // The same app slimmed and restored on the user's own road, then on the helper's.
    const std::vector<std::pair<const char*, Slimmer>> roads = {{"the user's own", slimmer(runner)},
                                                                {"the helper's", slimmer(runner, passwordRoad(app_))}};
    for (const auto& [name, engine] : roads) {
        SCOPED_TRACE(name);
        const auto record = engine.slim(planFor(engine));
        ASSERT_TRUE(record) << record.error().description();
        EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
        // Owner, group and mode of every entry are the same after the slim and again after the
        // restore.
        EXPECT_EQ(ownersAndModes(app_), before);
        const auto restored = engine.restore(*record);
        ASSERT_TRUE(restored) << restored.error().description();
        EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == executable);
        EXPECT_EQ(ownersAndModes(app_), before);
    }
}

TEST_F(SlimmerTest, EveryEntryOfTheCopyHasExactlyTheOriginalsAclsOnBothRoads) {
    // Both tools are needed; without them CI fails and other runs skip.
    if (std::system("command -v setfacl >/dev/null 2>&1") != 0 || std::system("command -v getfacl >/dev/null 2>&1")) {
        if (inCI()) FAIL() << "missing setfacl or getfacl (scripts/install-deps installs acl)";
        GTEST_SKIP() << "setfacl or getfacl is not installed (scripts/install-deps installs acl)";
    }
    // Folders whose default ACL names another user and a group of the
    // user's, as a shared install might leave them, a file and a folder with
    // access ACLs of their own, and a support folder that hands default
    // entries on to the work folder the copy is made in.
    const std::string other = std::to_string(65533), group = std::to_string(::getgid());
    makeFolders(paths_.supportDirectory());
    // Entries with "d:" are default ACLs, the others access ACLs, as setfacl reads them.
    const std::vector<std::pair<std::string, std::string>> acls = {
        {"d:u:" + other + ":rwx,d:g:" + group + ":rwx", app_},
        {"d:u:" + other + ":rwx,d:g:" + group + ":rwx", app_ + "/Contents/MacOS"},
        {"d:u:" + other + ":rwx", app_ + "/Contents/Frameworks/Kit.framework/Contents/MacOS"},
        {"u:" + other + ":r--", app_ + "/Contents/Resources/readme.txt"},
        {"u:" + other + ":r-x,d:g:" + group + ":r-x", app_ + "/Contents/Resources"},
        {"d:u:" + other + ":rwx,d:g:" + group + ":rwx", paths_.supportDirectory()},
    };
    for (const auto& [entry, path] : acls)
        ASSERT_EQ(std::system(("setfacl -m '" + entry + "' '" + path + "'").c_str()), 0) << entry << " " << path;
    // With an ACL present, these group bits set the folder's mask.
    ASSERT_EQ(::chmod((app_ + "/Contents/MacOS").c_str(), 0775), 0);
    // Access and default ACLs of every entry, to compare after each step.
    const std::vector<std::string> before = accessListsOf(app_);
    const auto runner = shellRunner();
    const std::vector<std::pair<const char*, Slimmer>> roads = {{"the user's own", slimmer(runner)},
                                                                {"the helper's", slimmer(runner, passwordRoad(app_))}};
    for (const auto& [name, engine] : roads) {
        SCOPED_TRACE(name);
        const auto record = engine.slim(planFor(engine));
        ASSERT_TRUE(record) << record.error().description();
        EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
        // Exactly the original's ACLs, none inherited from the support folder's defaults.
        EXPECT_EQ(accessListsOf(app_), before);
        const auto restored = engine.restore(*record);
        ASSERT_TRUE(restored) << restored.error().description();
        EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
        EXPECT_EQ(accessListsOf(app_), before);
    }
}

TEST_F(SlimmerTest, AnAppHoldingImmutableOrAppendOnlyEntriesIsLeftAloneOnTheUsersOwnRoad) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give entries immutable and append-only flags";
    if (std::system("command -v chattr >/dev/null 2>&1") != 0) {
        if (inCI()) FAIL() << "missing chattr (scripts/install-deps installs e2fsprogs)";
        GTEST_SKIP() << "chattr is not installed (scripts/install-deps installs e2fsprogs)";
    }
    const Slimmer engine = slimmer();
    ASSERT_TRUE(engine.canSwap(app_)) << "the app is the user's own to slim";
    struct Case {
        const char* name;
        const char* flags;
        const char* entry; // below the bundle; "" for its top folder
    };
    const std::vector<Case> cases = {
        {"an immutable program", "+i", "Contents/MacOS/Sample"},
        {"an append-only file", "+a", "Contents/Resources/readme.txt"},
        {"an immutable folder inside", "+i", "Contents/Frameworks"},
        {"an immutable top folder", "+i", ""},
    };
    // Clears every flag in the sandbox when it goes, so the sandbox can be removed even if a case
    // fails.
    const InodeFlags flags(sandbox_.root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string entry = *c.entry ? app_ + "/" + c.entry : app_;
        // Setting a flag fails where the file system keeps none; the test is then skipped.
        if (!flags.set(c.flags, entry))
            GTEST_SKIP() << "the file system of " << sandbox_.root() << " keeps no " << c.flags << " flag";
        const SlimPlan plan = engine.plan(installedApp(app_, "Sample"), {});
        // Such an entry blocks the plan with the setuid blocker, and nothing is listed.
        EXPECT_EQ(plan.blocker, SlimBlocker::setuid);
        EXPECT_TRUE(plan.files.empty());
        const auto record = engine.slim(plan);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error(), SlimError::blockedBy(SlimBlocker::setuid));
        EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
        EXPECT_TRUE(platform::hasImmutableOrAppendFlag(entry)) << "the entry keeps its flag";
        EXPECT_EQ(workFolders(), "");
        // The flag comes off before the next case.
        ASSERT_TRUE(flags.set("-ia", entry));
    }
    // Without the flags the app is slimmed as before.
    const SlimPlan plan = engine.plan(installedApp(app_, "Sample"), {});
    // Without flags the plan no longer names setuid.
    EXPECT_NE(plan.blocker, SlimBlocker::setuid);
}

TEST_F(SlimmerTest, OnTheUsersOwnRoadACopyThatCannotKeepAnEntrysOwnerIsNotMade) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the user's app an entry of root's";
    // The files planned for the sandbox app, used for the copy below.
    const std::vector<SlimFile> files = planFor(slimmer()).files;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string app = dir / "Sample.app";
    fs::copy(app_, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The copy and everything in it become nobody's.
    ASSERT_EQ(::system(("/bin/chown -R -h 65534:65534 " + RootScript::quote(dir.path())).c_str()), 0);
    // The user's app holds a file of root's that the user may read, as an
    // administrator's tool might leave it; the user cannot make it root's.
    ASSERT_EQ(::chown((app + "/Contents/Resources/readme.txt").c_str(), 0, 0), 0);
    const std::vector<std::string> before = ownersAndModes(app);
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups, then group ID, then user ID, while the child can still change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // The app opened as a folder, refusing a link, for makeThinnedCopy to read from.
        const int original = ::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Must refuse, rather than make the copy with root's file turned into the user's.
        const auto made = makeThinnedCopy(original, dir / "Copy.app", files);
        if (made) ::_exit(0);
        ::_exit(made.error().description().find("its owner") != std::string::npos ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the copy was made with the file the user's; 2: it failed otherwise";
    EXPECT_EQ(ownersAndModes(app), before);
}

TEST_F(SlimmerTest, NothingTheUserHoldsAfterPreparingReachesTheInstalledApp) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    // Whatever the work folder holds is opened for writing and given another
    // name, and kept so while the app is replaced.
    const std::string keep = sandbox_.root() + "/keep";
    makeFolders(keep);
    std::vector<int> held;
    int names = 0;
    // Each regular file in the work folder, links left out.
    for (const auto& entry : fs::recursive_directory_iterator(prepared->workspace)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        // A file opened for writing and a hard link to it outside the work folder; a failed open
        // is skipped below.
        held.push_back(::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC));
        ::link(entry.path().c_str(), (keep + "/" + std::to_string(names++)).c_str());
    }
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    for (const int fd : held) {
        if (fd < 0) continue;
        // Writes a script over the start of each held file after the commit.
        EXPECT_EQ(::pwrite(fd, "#!/bin/sh\nid\n", 13, 0), 13);
        ::close(fd);
    }
    // And through each other name.
    for (const auto& entry : fs::directory_iterator(keep)) writeFile(entry.path(), "#!/bin/sh\nid\n");
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    // The installed app is still arm-only and passes the check, untouched by those writes.
    EXPECT_EQ(SignatureCheck::verify(app_, {true, true}), std::nullopt);
}

TEST_F(SlimmerTest, ABundleTheUserSealsInTheWorkFolderIsNeverInstalled) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    // The user's own bundle, same identifier, sealed, with an extra resource,
    // where a copy would wait.
    const std::string own = prepared->workspace + "/Sample.app";
    fs::remove_all(own);
    ASSERT_FALSE(platform::copyTree(app_, own, {}, nullptr));
    writeFile(own + "/Contents/Resources/extra.txt", "mine");
    SealOptions seal;
    seal.nested = {"Frameworks/Kit.framework"};
    // Sealed properly, so only where it came from tells it from a real copy.
    ASSERT_TRUE(sealBundle(own, seal));
    ASSERT_EQ(SignatureCheck::verify(own, {true, true}), std::nullopt);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    // The installed app lacks the extra file: the user's bundle was not installed.
    EXPECT_FALSE(exists(app_ + "/Contents/Resources/extra.txt"));
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(readFile(outcomes[0].record->backup + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, AWorkFolderSwappedForALinkMovesNothingElse) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    // Another folder of the same layout, reached through a link where the
    // work folder was.
    const std::string victim = sandbox_.root() + "/victim";
    makeFolders(victim + "/Sample.app/Contents");
    makeFolders(victim + "/Sample (original with Intel code)");
    writeFile(victim + "/Sample.app/Contents/private", "not root's to move");
    // The work folder moves aside and a link to the other folder takes its name.
    ASSERT_EQ(::rename(prepared->workspace.c_str(), (prepared->workspace + ".moved").c_str()), 0);
    fs::create_directory_symlink(victim, prepared->workspace);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_EQ(readFile(victim + "/Sample.app/Contents/private"), "not root's to move");
    // Nothing was moved into the other folder's carrier-named folder.
    EXPECT_EQ(entries(victim + "/Sample (original with Intel code)"), std::vector<std::string>{});
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(helperFolders(), "");
    // Removes the link and the moved work folder.
    fs::remove(prepared->workspace);
    fs::remove_all(prepared->workspace + ".moved");
}

TEST_F(SlimmerTest, AnAppsFolderSwappedForALinkSendsNoOtherAppToTheTrash) {
    for (const bool password : {true, false}) {
        SCOPED_TRACE(password ? "as administrator" : "as the user");
        const std::string tools = sandbox_.applications("Tools");
        const std::string other = sandbox_.root() + "/Other";
        // Each round starts clean, removing what the previous round left.
        fs::remove_all(tools);
        fs::remove_all(tools + ".moved");
        fs::remove_all(other);
        makeFolders(tools);
        makeFolders(other);
        ASSERT_FALSE(platform::copyTree(app_, tools + "/Sample.app", {}, nullptr));
        ASSERT_FALSE(platform::copyTree(app_, other + "/Sample.app", {}, nullptr));
        const std::string otherFile = other + "/Sample.app/Contents/MacOS/Sample";
        // Inode of the other app, to show it never moved.
        const ino_t otherInode = statusOf(other + "/Sample.app").st_ino;

        const std::string app = tools + "/Sample.app";
        SlimmerEnvironment environment = password ? passwordRoad(app) : SlimmerEnvironment{};
        const auto runner = shellRunner();
        const Slimmer engine = slimmer(runner, environment);
        SlimPlan plan = engine.plan(installedApp(app, "Sample"), {});
        plan.blocker.reset();
        const auto prepared = engine.prepare(plan);
        ASSERT_TRUE(prepared) << prepared.error().description();
        ASSERT_EQ(prepared->needsPassword, password);
        // After prepare, Tools moves aside and a link to Other takes its name.
        ASSERT_EQ(::rename(tools.c_str(), (tools + ".moved").c_str()), 0);
        fs::create_directory_symlink(other, tools);
        const auto outcomes = engine.commit({*prepared});
        // The commit fails: the other app keeps its inode and bytes, the real app keeps its
        // original, and the Trash stays empty.
        ASSERT_TRUE(outcomes[0].error);
        EXPECT_EQ(statusOf(other + "/Sample.app").st_ino, otherInode);
        EXPECT_EQ(readFile(otherFile), originalExecutable_);
        EXPECT_EQ(readFile(tools + ".moved/Sample.app/Contents/MacOS/Sample"), originalExecutable_);
        EXPECT_EQ(entries(*paths_.trashOverride), std::vector<std::string>{});
        EXPECT_EQ(helperFolders(other), "");
        EXPECT_EQ(workFolders(), "");
        // Removes the link; the moved folder is cleared next round.
        fs::remove(tools);
    }
}

TEST_F(SlimmerTest, AnAppsFolderSwappedBackAndForthWhileItIsReplacedNeverSendsAnotherApp) {
    const std::string tools = sandbox_.applications("Tools");
    const std::string other = sandbox_.root() + "/Other";
    makeFolders(tools);
    makeFolders(other);
    ASSERT_FALSE(platform::copyTree(app_, tools + "/Sample.app", {}, nullptr));
    ASSERT_FALSE(platform::copyTree(app_, other + "/Sample.app", {}, nullptr));
    const ino_t otherInode = statusOf(other + "/Sample.app").st_ino;
    const std::string app = tools + "/Sample.app";
    for (const bool password : {true, false}) {
        SCOPED_TRACE(password ? "as administrator" : "as the user");
        const Slimmer engine = slimmer(shellRunner(), password ? passwordRoad(app) : SlimmerEnvironment{});
        SlimPlan plan = engine.plan(installedApp(app, "Sample"), {});
        plan.blocker.reset();
        const auto prepared = engine.prepare(plan);
        ASSERT_TRUE(prepared) << prepared.error().description();
        // A user process swaps the folder for a link and back, over and over.
        std::atomic<bool> stop = false;
        std::atomic<int> swaps = 0;
        // Swaps Tools for a link to Other and back, over and over: the link is made, Tools moves
        // aside, the link takes its name, then both move back.
        std::thread racer([&] {
            const std::string aside = tools + ".moved", link = tools + ".link";
            while (!stop) {
                ::symlink(other.c_str(), link.c_str());
                // After the first round the link's name exists again, so symlink fails and the old
                // link serves.
                if (::rename(tools.c_str(), aside.c_str()) == 0) {
                    ::rename(link.c_str(), tools.c_str());
                    ::rename(tools.c_str(), link.c_str());
                    ::rename(aside.c_str(), tools.c_str());
                }
                ++swaps;
            }
            ::unlink(link.c_str());
        });
        // The commit starts only once the racer has swapped at least once.
        ASSERT_TRUE(test::waitUntil([&] { return swaps > 0; }));
        // May succeed or fail by timing; both outcomes are checked.
        const auto outcomes = engine.commit({*prepared});
        stop = true;
        racer.join();
        // The racer ended with Tools a real folder again.
        ASSERT_TRUE(fs::is_directory(fs::symlink_status(tools)));
        EXPECT_EQ(statusOf(other + "/Sample.app").st_ino, otherInode);
        EXPECT_EQ(readFile(other + "/Sample.app/Contents/MacOS/Sample"), originalExecutable_);
        EXPECT_EQ(helperFolders(other), "");
        // Only if it slimmed: the right app is slim, its original kept, and it is restored for the
        // next round.
        if (outcomes[0].record) {
            EXPECT_EQ(MachO::families(app + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
            EXPECT_EQ(readFile(outcomes[0].record->backup + "/Contents/MacOS/Sample"), originalExecutable_);
            ASSERT_TRUE(engine.restore(*outcomes[0].record));
        }
        EXPECT_EQ(readFile(app + "/Contents/MacOS/Sample"), originalExecutable_);
    }
}

TEST_F(SlimmerTest, ARestoreThatFailsAsAdministratorNeverDeletesTheOriginal) {
    const auto record = slimmer(shellRunner(), passwordRoad(app_)).slim(planFor(slimmer()));
    ASSERT_TRUE(record) << record.error().description();
    // Where the slimmed copy should go is gone, and a user process keeps
    // putting an empty folder where the original was taken from.
    const auto runner = shellRunner();
    std::atomic<bool> stop = false;
    std::thread racer;
    // Called as the script runs: the slimmed copy's place is removed from each work folder, and a
    // thread keeps making an empty bundle where the original is taken from.
    runner->onRun([&] {
        std::error_code error;
        for (const auto& work : fs::directory_iterator(paths_.supportDirectory()))
            fs::remove(work.path() / "Sample (without Intel code)", error);
        racer = std::thread([&] {
            while (!stop) {
                std::error_code error;
                for (const auto& work : fs::directory_iterator(paths_.supportDirectory(), error))
                    ::mkdir((work.path() / "Sample (original with Intel code)" / "Sample.app").c_str(), 0755);
            }
        });
    });
    const auto restored = slimmer(runner, passwordRoad(app_)).restore(*record);
    // Stops the racer once the restore has returned.
    stop = true;
    if (racer.joinable()) racer.join();
    // The restore fails, the app stays slim, the original is kept and the record stays.
    ASSERT_FALSE(restored);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(readFile(record->backup + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(SlimHistory(paths_).load(), std::vector<SlimRecord>{*record});
    EXPECT_EQ(helperFolders(), "");
}

TEST_F(SlimmerTest, ASlimmedCopyLeftBesideTheAppIsClearedAtTheNextStart) {
    const std::string applications = sandbox_.applications();
    const std::string side = sandbox_.root() + "/side";
    makeFolders(side);
    // A copy of the app outside the Applications folder, to put back once the tmpfs is mounted.
    ASSERT_FALSE(platform::copyTree(app_, side + "/Sample.app", {}, nullptr));
    const int status = runInPrivateMounts([&] {
        // The apps' volume is not the support folder's, and has no shared
        // temporary folder: the work folder lies beside the app.
        if (!mountTmpfs(applications, 64ll << 20)) return 10;
        // Puts the app onto the new volume.
        if (platform::copyTree(side + "/Sample.app", app_, {}, nullptr)) return 11;
        SystemPaths paths = paths_;
        paths.trashOverride = applications + "/Trash";
        makeFolders(*paths.trashOverride);
        SlimmerEnvironment environment;
        // No shared temporary folder.
        environment.temporaryFolder.clear();
        const Slimmer engine(paths, shellRunner(), environment);
        SlimPlan plan = engine.plan(installedApp(app_, "Sample"), {});
        plan.blocker.reset();
        const auto record = engine.slim(plan);
        if (!record) return 12;
        // A Trash that takes nothing more.
        SystemPaths broken = paths;
        broken.trashOverride = applications + "/NoTrash";
        writeFile(*broken.trashOverride, "a file");
        const auto restored = Slimmer(broken, shellRunner(), environment).restore(*record);
        if (!restored || restored->inTrash) return 14;
        // The slimmed copy stayed on the apps' volume, beside the app.
        if (!isInside(restored->slimmedCopy, applications) || !exists(restored->slimmedCopy)) return 15;
        if (readFile(app_ + "/Contents/MacOS/Sample") != originalExecutable_) return 16;
        // The next start, with the Trash that takes it.
        engine.settlePending();
        // Nothing of the engine's stays in the apps folder, and the history is empty.
        for (const auto& name : entries(applications))
            if (name.starts_with(".Brightnook")) return 18;
        const auto all = SlimHistory(paths).loadAll();
        if (!all || !all->empty()) return 19;
        return 0;
    });
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

TEST(SystemInstalled, OnlyRootsProgramInRootsFoldersThatNobodyElseMayWrite) {
    constexpr mode_t file = S_IFREG, folder = S_IFDIR;
    struct Case {
        const char* name;
        std::vector<OwnerAndMode> chain; // the program, then each folder above it up to "/"
        bool trusted;
    };
    // Trusted only when the program is a regular executable of root's that nobody else may write,
    // and every folder up to "/" is root's with no group or other write, a sticky shared folder
    // included.
    const std::vector<Case> cases = {
        {"root's, in root's folders", {{0, file | 0755}, {0, folder | 0755}, {0, folder | 0755}}, true},
        {"read-only and executable by root alone", {{0, file | 0500}, {0, folder | 0700}}, true},
        {"not executable", {{0, file | 0644}, {0, folder | 0755}}, false},
        {"a folder, not a program", {{0, folder | 0755}, {0, folder | 0755}}, false},
        {"a user's program", {{1000, file | 0755}, {0, folder | 0755}}, false},
        {"others of its group may write it", {{0, file | 0775}, {0, folder | 0755}}, false},
        {"anybody may write it", {{0, file | 0757}, {0, folder | 0755}}, false},
        {"in a user's folder", {{0, file | 0755}, {1000, folder | 0755}, {0, folder | 0755}}, false},
        {"in a folder its group may write", {{0, file | 0755}, {0, folder | 0775}, {0, folder | 0755}}, false},
        {"below a shared temporary folder", {{0, file | 0755}, {0, folder | 0755}, {0, folder | 01777}}, false},
        {"below a user's home",
         {{0, file | 0755}, {0, folder | 0755}, {1000, folder | 0700}, {0, folder | 0755}},
         false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSystemInstalled(c.chain), c.trusted) << c.name;

    // On real files, wherever they lie: a program anybody may write, reached
    // through a link too, and nothing at all.
    TempDir dir;
    writeFile(dir / "tool", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "tool").c_str(), 0777);
    fs::create_symlink(dir / "tool", dir / "link");
    // Real files: one anybody may write, a link to it, and a missing path are all refused.
    EXPECT_FALSE(isSystemInstalled(dir / "tool"));
    EXPECT_FALSE(isSystemInstalled(dir / "link"));
    EXPECT_FALSE(isSystemInstalled(dir / "missing"));
}

TEST_F(SlimmerTest, WithoutAPasswordAgentTheLineSaysNoAdministratorPromptCouldBeShown) {
    TempDir dir;
    const std::string pkexec = dir / "pkexec";
    // Reads its input, prints the message of a missing agent and exits with 127.
    writeFile(pkexec,
              "#!/bin/sh\ncat >/dev/null\necho 'Error executing command as another user: No authentication "
              "agent found.' >&2\nexit 127\n");
    ::chmod(pkexec.c_str(), 0755);
    // AdministratorPrompt runs the given program as the prompt.
    const Slimmer engine = slimmer(std::make_shared<AdministratorPrompt>(pkexec), passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].error);
    // The message is turned into a plain line saying no prompt could be shown.
    EXPECT_EQ(outcomes[0].error->description(),
              "No administrator prompt could be shown, as no password agent is running on this desktop, so nothing "
              "could be done as the administrator. The app was left as it was.");
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, TheHelperThinsOnlyRegularFilesInsideTheOriginal) {
    // Another app beside it, and (once planned) a link inside the app that
    // leads to it.
    SlimAppSpec spec;
    spec.name = "Other";
    const std::string other = makeApp(sandbox_.root(), spec);
    const std::string otherExecutable = readFile(other + "/Contents/MacOS/Other");
    // Paths that climb out of the app, an absolute path to another app, a path through a link, a
    // folder, and a path with "./".
    for (const std::string& path : {std::string("../../Other.app/Contents/MacOS/Other"),
                                    "/" + other + "/Contents/MacOS/Other", std::string("Contents/Elsewhere/Other"),
                                    std::string("Contents/Resources"), std::string("Contents/./MacOS/Sample")}) {
        SCOPED_TRACE(path);
        const auto runner = shellRunner();
        const Slimmer engine = slimmer(runner, passwordRoad(app_));
        const auto prepared = engine.prepare(planFor(engine));
        ASSERT_TRUE(prepared) << prepared.error().description();
        // The plan is altered after prepare, so only the helper is left to refuse it.
        Slimmer::Prepared tampered = *prepared;
        tampered.plan.files.push_back({path, 100000, false});
        // The link exists only while the commit runs.
        fs::create_directory_symlink(other + "/Contents/MacOS", app_ + "/Contents/Elsewhere");
        const auto outcomes = engine.commit({tampered});
        fs::remove(app_ + "/Contents/Elsewhere");
        // The script ran once: the refusal came from the helper.
        ASSERT_EQ(runner->runCount(), 1u);
        ASSERT_TRUE(outcomes[0].error);
        EXPECT_NE(outcomes[0].error->description().find("The app changed while it was being slimmed"),
                  std::string::npos)
            << outcomes[0].error->description();
        EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
        EXPECT_EQ(readFile(other + "/Contents/MacOS/Other"), otherExecutable);
        EXPECT_EQ(helperFolders(), "");
        EXPECT_EQ(workFolders(), "");
    }
}

TEST_F(SlimmerTest, AForgedCarrierInTheHistoryNeverReceivesTheOriginalAtTheNextStart) {
    const SlimPlan plan = planFor(slimmer());
    // The engine runs on; only the helper stops, at "exchanged", holding the original.
    ASSERT_EQ(stopAt(
                  "", paths_, passwordRoad(app_),
                  [&](const Slimmer& engine) {
                      const auto prepared = engine.prepare(plan);
                      if (prepared) engine.commit({*prepared});
                  },
                  "exchanged"),
              0);
    ASSERT_NE(helperFolders(), "");
    const auto entries = SlimHistory(paths_).loadAll();
    ASSERT_TRUE(entries && entries->size() == 1u && (*entries)[0].pending);
    const SlimRecord honest = (*entries)[0];
    // The history names another folder for the original.
    const std::string elsewhere = sandbox_.root() + "/elsewhere";
    makeFolders(elsewhere);
    // The pending entry names another carrier and backup.
    SlimHistory(paths_).update([&](std::vector<SlimRecord>& all) {
        all[0].carrier = elsewhere;
        all[0].backup = elsewhere + "/Sample.app";
    });
    slimmer(shellRunner(), passwordRoad(app_)).settlePending();
    // The original never went there.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_NE(helperFolders(), ""); // the original waits where the helper holds it
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});

    // With the history as it was, the next start records it, and it can be put back.
    SlimHistory(paths_).update([&](std::vector<SlimRecord>& all) { all = {honest}; });
    // With the entry as first written, settling records the original and clears the helper's
    // folder.
    slimmer(shellRunner(), passwordRoad(app_)).settlePending();
    EXPECT_EQ(helperFolders(), "");
    const auto records = SlimHistory(paths_).load();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(slimmer(shellRunner(), passwordRoad(app_)).restore(records[0]));
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

namespace {

// The steps of root's record that a kill left unfinished.
std::string unfinishedInRecord(const std::string& record) {
    std::string unfinished;
    std::istringstream lines(readFile(record + "/installed"));
    // Lines other than "entry installed ..." are steps left open; the first 16 characters of each
    // are kept.
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("entry installed ")) unfinished += line.substr(0, 16) + "\n";
    return unfinished;
}

} // namespace

// The app crashes or is force-quit (killed alone, never its helper) at each
// step of its helper's run, slimming and restoring: a start meanwhile leaves
// the helper's step alone; once the helper has ended, the next start records
// what it did, a restore through the app puts the original back as it was,
// and nothing is left behind, in root's record either.
TEST_F(SlimmerTest, AnAppKilledWhileItsHelperRunsLeavesNothingStranded) {
    struct Case {
        const char* what;
        bool restoring;
        int call;
        int argument;
        std::uint64_t value;
    };
    // Each case gives the call, the argument and the value for HeldAtCall; its text says which
    // step of the helper it catches.
    const std::vector<Case> cases = {
        {"slim: as the script that starts the helper is read", false, SYS_read, 0, 0},
        {"slim: as the helper makes its folder", false, SYS_mkdirat, 2, 0700},
        {"slim: as the copy goes into place", false, SYS_renameat2, 4, RENAME_EXCHANGE},
        {"slim: as the original goes to the user's folder", false, SYS_renameat2, 4, RENAME_NOREPLACE},
        {"slim: as the helper's folder goes", false, SYS_unlinkat, 2, AT_REMOVEDIR},
        {"restore: as the script that starts the helper is read", true, SYS_read, 0, 0},
        {"restore: as the helper takes the original", true, SYS_renameat2, 4, RENAME_NOREPLACE},
        {"restore: as the original goes into place", true, SYS_renameat2, 4, RENAME_EXCHANGE},
        {"restore: as the helper's folder goes", true, SYS_unlinkat, 2, AT_REMOVEDIR},
    };
    const SlimPlan plan = planFor(slimmer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Slimmer engine = slimmer(shellRunner(), passwordRoad(app_));
        std::optional<SlimRecord> slimmed;
        // A restore case slims first through the same road.
        if (c.restoring) {
            const auto prepared = engine.prepare(plan);
            ASSERT_TRUE(prepared);
            const auto outcomes = engine.commit({*prepared});
            ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
            slimmed = outcomes[0].record;
        }
        // Restore cases hold an error here, never used.
        const auto prepared =
            c.restoring ? SlimResult<Slimmer::Prepared>(SlimError::of(SlimError::Kind::noGain)) : engine.prepare(plan);
        ASSERT_TRUE(c.restoring || prepared);
        // The app, held when its helper (or the shell that starts it) makes
        // the call; calls the app makes itself go on.
        HeldAtCall app(c.call, c.argument, c.value, 0, [&] {
            if (c.restoring)
                engine.restore(*slimmed);
            else
                engine.commit({*prepared});
        });
        // Once held, the hold is stepped on while the holder is the app's own process, so it lands
        // in the helper or its shell; then the app's process alone is killed.
        ASSERT_TRUE(app.held());
        while (app.holder() == app.process()) ASSERT_TRUE(app.next());
        ASSERT_TRUE(app.killStepAlone());

        // A start while the helper still runs: its step is left to it.
        slimmer(shellRunner(), passwordRoad(app_)).settlePending();
        ASSERT_TRUE(app.letHolderFinish());
        // The next start records what the helper did.
        slimmer(shellRunner(), passwordRoad(app_)).settlePending();
        const auto records = SlimHistory(paths_).load();
        // At most one record: the app is slim or it is not.
        ASSERT_LE(records.size(), 1u);
        if (!records.empty()) {
            EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
            const auto restored = slimmer(shellRunner(), passwordRoad(app_)).restore(records[0]);
            ASSERT_TRUE(restored) << restored.error().description();
        }
        // Byte for byte as it was.
        EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
        EXPECT_TRUE(readFile(app_ + "/Contents/Frameworks/Kit.framework/Contents/MacOS/Kit") ==
                    readFile(sandbox_.root() + "/kit-original"));
        EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{});
        EXPECT_EQ(helperFolders(), "");
        EXPECT_EQ(workFolders(), "");
        // The helper's record has no step left open.
        EXPECT_EQ(unfinishedInRecord(helperRecord()), "");
        EXPECT_EQ(SignatureCheck::verify(app_, {true, true}), std::nullopt);
    }
}

// The helper stopped holding the original and its carrier then went: the next
// start has the helper hand the original back into a new carrier, records it,
// and it can be put back through the app.
TEST_F(SlimmerTest, AnOriginalTheHelperHoldsComesBackWhenItsCarrierIsGone) {
    const SlimPlan plan = planFor(slimmer());
    // Only the helper stops, at "exchanged": the slim copy in place and the original in its
    // folder.
    ASSERT_EQ(stopAt(
                  "", paths_, passwordRoad(app_),
                  [&](const Slimmer& engine) {
                      const auto prepared = engine.prepare(plan);
                      if (prepared) engine.commit({*prepared});
                  },
                  "exchanged"),
              0);
    ASSERT_NE(helperFolders(), "");
    const auto entries = SlimHistory(paths_).loadAll();
    ASSERT_TRUE(entries && entries->size() == 1u && (*entries)[0].carrier);
    // fs::remove removes only an empty folder, so its success also shows the carrier held nothing.
    ASSERT_TRUE(fs::remove((*entries)[0].carrier->c_str()));

    // Settling has the helper hand the original into a new carrier.
    slimmer(shellRunner(), passwordRoad(app_)).settlePending();
    EXPECT_EQ(helperFolders(), "");
    EXPECT_EQ(unfinishedInRecord(helperRecord()), "");
    const auto records = SlimHistory(paths_).load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    const auto restored = slimmer(shellRunner(), passwordRoad(app_)).restore(records[0]);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
    EXPECT_EQ(workFolders(), "");
}

// The administrator's step cut short once the copy is in place (a power cut
// there), and the app updated by the administrator before the next start:
// the start records the app as slimmed, and a restore through the app keeps
// the update and says why; the original stays where it was left.
TEST_F(SlimmerTest, AnUpdateAfterACutInTheAdministratorsStepIsNeverRestoredOver) {
    struct Case {
        const char* cut; // where the helper stops
        const char* why;
    };
    // Where the helper stops, and the reason the restore must give.
    const std::vector<Case> cases = {
        {"moved", "changed since it was slimmed"},
        {"swapped", "has no note of its slimmed copy as installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        // A folder per case.
        const std::string folder = sandbox_.applications(std::string("Cut-") + c.cut);
        makeFolders(folder);
        const std::string app = folder + "/Sample.app";
        fs::copy(app_, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Engine for the restore later.
        const Slimmer engine = slimmer(shellRunner(), passwordRoad(app));
        SlimPlan plan = engine.plan(installedApp(app, "Sample"), {});
        plan.blocker.reset();
        ASSERT_EQ(stopAt(
                      "", paths_, passwordRoad(app),
                      [&](const Slimmer& cut) {
                          const auto prepared = cut.prepare(plan);
                          if (prepared) cut.commit({*prepared});
                      },
                      c.cut),
                  0);
        // The update: a new file in the slimmed app.
        writeFile(app + "/Contents/Resources/update.txt", "version 2");

        slimmer(shellRunner(), passwordRoad(app)).settlePending();
        // Settling clears the helper's folder in this case's apps folder.
        EXPECT_EQ(helperFolders(folder), "");
        const auto records = SlimHistory(paths_).load();
        const auto mine =
            std::find_if(records.begin(), records.end(), [&](const SlimRecord& r) { return r.appURL == app; });
        ASSERT_NE(mine, records.end());
        const auto restored = engine.restore(*mine);
        ASSERT_FALSE(restored);
        // The restore refuses with the case's reason; the update stays and the original is kept.
        EXPECT_NE(restored.error().description().find(c.why), std::string::npos) << restored.error().description();
        EXPECT_EQ(readFile(app + "/Contents/Resources/update.txt"), "version 2");
        EXPECT_TRUE(readFile(mine->backup + "/Contents/MacOS/Sample") == originalExecutable_);
    }
}

// Two slims of one app at once, by one user twice or by two users: the first
// slims it; the second is refused with a line that says why, and no history
// holds an original that never existed.
TEST_F(SlimmerTest, TwoSlimsOfOneAppAtOnceSlimItOnce) {
    for (const bool twoUsers : {false, true}) {
        SCOPED_TRACE(twoUsers ? "two users" : "one user twice");
        Sandbox otherSandbox;
        SystemPaths other = paths_;
        if (twoUsers) {
            // A second user's paths: a history and Trash of their own.
            other = otherSandbox.paths();
            other.trashOverride = otherSandbox.root() + "/Trash";
            makeFolders(*other.trashOverride);
        }
        const Slimmer first = slimmer(shellRunner(), passwordRoad(app_));
        const Slimmer second(other, shellRunner(), passwordRoad(app_));
        const SlimPlan plan = planFor(first);
        // Both prepare before either commits.
        const auto one = first.prepare(plan);
        const auto two = second.prepare(plan);
        ASSERT_TRUE(one && two);
        // The first commit slims; the second finds the app no longer the one planned.
        const auto done = first.commit({*one});
        const auto refused = second.commit({*two});
        ASSERT_TRUE(done[0].record) << done[0].error->description();
        EXPECT_FALSE(refused[0].record);
        ASSERT_TRUE(refused[0].error);
        EXPECT_NE(refused[0].error->description().find("Sample.app is no longer the app that was planned."),
                  std::string::npos)
            << refused[0].error->description();
        const auto kept = SlimHistory(other).loadAll();
        ASSERT_TRUE(kept);
        // No record of the refused slim names a missing original.
        for (const SlimRecord& record : *kept) EXPECT_TRUE(exists(record.backup)) << record.backup;
        // A second user's history holds nothing.
        if (twoUsers) {
            EXPECT_EQ(kept->size(), 0u);
        }

        const auto restored = first.restore(*done[0].record);
        ASSERT_TRUE(restored) << restored.error().description();
        EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
        EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{});
    }
}

// The carrier taken out of the work folder once the app was found replaced,
// before it went to the Trash: the history follows it where it can be found,
// and says it cannot be put back from here where it cannot; never a record of
// a place the original left.
TEST_F(SlimmerTest, ACarrierTakenAwayBeforeItGoesToTheTrashIsFollowed) {
    enum class Where { unknownPlace, trash, besideTheWorkFolder };
    for (const bool password : {true, false})
        for (const Where where : {Where::unknownPlace, Where::trash, Where::besideTheWorkFolder}) {
            // Distinct folders for all six cases: three places on two roads.
            const int index = static_cast<int>(where) + (password ? 0 : 3);
            SCOPED_TRACE(index);
            const std::string folder = sandbox_.applications("Case" + std::to_string(index));
            makeFolders(folder);
            const std::string app = folder + "/Sample.app";
            fs::copy(app_, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            SlimmerEnvironment environment = password ? passwordRoad(app) : SlimmerEnvironment{};
            std::string carrier, movedTo;
            // At the "trashing" checkpoint the carrier moves to the case's place.
            environment.checkpoint = [&](const char* step) {
                if (std::string(step) != "trashing") return;
                const std::string into = where == Where::unknownPlace
                    ? sandbox_.root() + "/elsewhere" + std::to_string(index)
                    : where == Where::trash ? *paths_.trashOverride + "/taken" + std::to_string(index)
                                            : deletingLastComponent(deletingLastComponent(carrier));
                makeFolders(into);
                movedTo = into + "/" + lastComponent(carrier);
                fs::rename(carrier, movedTo);
            };
            const Slimmer engine = slimmer(shellRunner(), environment);
            SlimPlan plan = engine.plan(installedApp(app, "Sample"), {});
            plan.blocker.reset();
            const auto prepared = engine.prepare(plan);
            ASSERT_TRUE(prepared) << prepared.error().description();
            carrier = prepared->carrier;
            const auto outcomes = engine.commit({*prepared});
            ASSERT_EQ(outcomes.size(), 1u);
            ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
            // The move happened.
            ASSERT_FALSE(movedTo.empty());
            const SlimRecord& record = *outcomes[0].record;
            EXPECT_EQ(MachO::families(app + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
            if (where == Where::unknownPlace) {
                ASSERT_TRUE(outcomes[0].error);
                EXPECT_EQ(outcomes[0].error->description(),
                          "The app was slimmed, but its original was moved away from " + carrier +
                              " before it could go to the Trash, so it cannot be put back from here.");
                EXPECT_TRUE(readFile(movedTo + "/Sample.app/Contents/MacOS/Sample") == originalExecutable_);
                // An original the history cannot reach is not restored.
                continue;
            }
            EXPECT_FALSE(outcomes[0].error) << outcomes[0].error->description();
            ASSERT_TRUE(record.carrier);
            EXPECT_TRUE(isInside(*record.carrier, *paths_.trashOverride)) << *record.carrier;
            const auto listed = SlimHistory(paths_).load();
            // Recorded once.
            EXPECT_EQ(std::count(listed.begin(), listed.end(), record), 1);
            const auto restored =
                slimmer(shellRunner(), password ? passwordRoad(app) : SlimmerEnvironment{}).restore(record);
            ASSERT_TRUE(restored) << restored.error().description();
            EXPECT_TRUE(readFile(app + "/Contents/MacOS/Sample") == originalExecutable_);
        }
}

// A restore follows the original where the disk shows it: one the Trash keeps
// under another name goes back from there; one left outside the Trash and
// moved away since is said to be gone from where it was left.
TEST_F(SlimmerTest, ARestoreSaysWhereTheOriginalIsOrThatItCannotBePutBack) {
    // Prepares and commits on the user's own road in one go.
    const auto outcomes = slimmer().commit({*slimmer().prepare(planFor(slimmer()))});
    ASSERT_TRUE(outcomes[0].record && outcomes[0].record->carrier);
    const SlimRecord record = *outcomes[0].record;
    const std::string renamed = *paths_.trashOverride + "/renamed";
    makeFolders(renamed);
    // The carrier moves to another name inside the Trash.
    fs::rename(*record.carrier, renamed + "/" + lastComponent(*record.carrier));
    // restore finds it there.
    const auto restored = slimmer().restore(record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
    EXPECT_EQ(SlimHistory(paths_).loadAll(), std::vector<SlimRecord>{});

    // Slimmed while the Trash refused it, then moved away.
    SystemPaths refusing = paths_;
    refusing.trashOverride = sandbox_.root() + "/NoTrash";
    writeFile(*refusing.trashOverride, "a file, so nothing can go in");
    const Slimmer engine(refusing, shellRunner());
    // Prepared by a plain engine and committed through one whose Trash refuses, so the carrier
    // stays outside the Trash.
    const auto left = engine.commit({*slimmer().prepare(planFor(slimmer()))});
    ASSERT_TRUE(left[0].record && left[0].record->carrier);
    const std::string carrier = *left[0].record->carrier;
    makeFolders(sandbox_.root() + "/elsewhere");
    fs::rename(carrier, sandbox_.root() + "/elsewhere/moved");
    // Moved away, it cannot be restored, and the message names where it was left.
    const auto refused = slimmer().restore(*left[0].record);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(),
              "The original is no longer in " + carrier + ", where it was left, so it cannot be put back from here.");
}

// An earlier build settled a step while its helper still ran: the work folder
// the original was to go to is gone, and so is the history's entry, while the
// helper holds the original. The next helper run hands it back into that
// work folder made again, and the next start records it, restorable through
// the app.
TEST_F(SlimmerTest, AnOriginalStrandedWithItsWorkFolderGoneIsHandedBackAndRecorded) {
    // A second copy of the app, slimmed later through the helper.
    const std::string other = sandbox_.applications("Other/Sample.app");
    makeFolders(deletingLastComponent(other));
    fs::copy(app_, other, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const SlimPlan plan = planFor(slimmer());
    // The helper stops at "exchanged", holding the original.
    ASSERT_EQ(stopAt(
                  "", paths_, passwordRoad(app_),
                  [&](const Slimmer& engine) {
                      const auto prepared = engine.prepare(plan);
                      if (prepared) engine.commit({*prepared});
                  },
                  "exchanged"),
              0);
    ASSERT_NE(helperFolders(), "");
    const auto entries = SlimHistory(paths_).loadAll();
    ASSERT_TRUE(entries && entries->size() == 1u && (*entries)[0].pending);
    // The work folder and the history's entry are removed.
    fs::remove_all((*entries)[0].pending->workspace);
    SlimHistory(paths_).update([](std::vector<SlimRecord>& all) { all.clear(); });

    // Another app slimmed as the administrator: its helper run hands the original back.
    const Slimmer engine = slimmer(shellRunner(), passwordRoad(other));
    SlimPlan otherPlan = engine.plan(installedApp(other, "Sample"), {});
    otherPlan.blocker.reset();
    const auto prepared = engine.prepare(otherPlan);
    ASSERT_TRUE(prepared);
    const auto slimmedOther = engine.commit({*prepared});
    ASSERT_TRUE(slimmedOther[0].record) << slimmedOther[0].error->description();
    // After that run no helper folder or open step remains.
    EXPECT_EQ(helperFolders(), "");
    EXPECT_EQ(unfinishedInRecord(helperRecord()), "");

    // The next start finds the original in the work folder made again and records it, counting its
    // saved bytes.
    EXPECT_GT(slimmer(shellRunner(), passwordRoad(app_)).settlePending(), 0);
    const auto records = SlimHistory(paths_).load();
    const auto mine =
        std::find_if(records.begin(), records.end(), [&](const SlimRecord& r) { return r.appURL == app_; });
    ASSERT_NE(mine, records.end());
    // The root owner is the tester's, as the helper recorded it.
    EXPECT_EQ(mine->rootOwner, std::to_string(::getuid()) + ":" + std::to_string(::getgid()));
    const auto restored = slimmer(shellRunner(), passwordRoad(app_)).restore(*mine);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_TRUE(readFile(app_ + "/Contents/MacOS/Sample") == originalExecutable_);
    EXPECT_EQ(SignatureCheck::verify(app_, {true, true}), std::nullopt);
    EXPECT_EQ(workFolders(), "");
}

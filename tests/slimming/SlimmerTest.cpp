#include "core/slimming/Slimmer.h"

#include "SlimFixture.h"
#include "core/foundation/MachO.h"
#include "core/platform/FileCopies.h"
#include "core/removal/RootScript.h"
#include "core/slimming/SignatureCheck.h"
#include "support/MachOFixtures.h"
#include "support/MountNamespace.h"
#include "support/Sandbox.h"
#include "support/ScriptRunners.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

using namespace brightnook;
using namespace brightnook::test;
namespace fs = std::filesystem;

namespace {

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
        if (!hasMachOFixture("universal-signed")) {
            if (inCI()) FAIL() << "missing Mach-O fixture";
            GTEST_SKIP() << "missing Mach-O fixture";
        }
        paths_ = sandbox_.paths();
        paths_.trashOverride = sandbox_.root() + "/Trash";
        makeFolders(*paths_.trashOverride);
        SlimAppSpec spec;
        spec.programs = {{"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"},
                         {"Resources/helper", "universal-signed"}};
        writePropertyList(sandbox_.applications("Sample.app/Contents/Frameworks/Kit.framework/Contents/Info.plist"),
                          plistDictionary({{"CFBundleIdentifier", plistString("com.example.kit")},
                                           {"CFBundleExecutable", plistString("Kit")}}));
        spec.seal = false;
        app_ = makeApp(sandbox_.applications(), spec);
        ASSERT_TRUE(sealBundle(app_ + "/Contents/Frameworks/Kit.framework"));
        SealOptions seal;
        seal.nested = {"Frameworks/Kit.framework"};
        ASSERT_TRUE(sealBundle(app_, seal));
        originalExecutable_ = readFile(app_ + "/Contents/MacOS/Sample");
    }

    Slimmer slimmer(std::shared_ptr<const PrivilegedRunner> runner = shellRunner(),
                    SlimmerEnvironment environment = {}) const {
        return Slimmer(paths_, std::move(runner), std::move(environment));
    }

    // The app's plan with the floor lifted: the fixtures are small.
    SlimPlan planFor(const Slimmer& engine) const {
        SlimPlan plan = engine.plan(installedApp(app_, "Sample"), {});
        EXPECT_EQ(plan.files.size(), 2u);
        plan.blocker.reset();
        return plan;
    }

    // A slimmer whose user may not write the app: the password road.
    static SlimmerEnvironment passwordRoad(const std::string& app) {
        SlimmerEnvironment environment;
        environment.canWrite = [app](const std::string& path) { return path != app; };
        return environment;
    }

    std::string workFolders() const {
        std::string names;
        for (const auto& name : entries(paths_.supportDirectory()))
            if (name.starts_with("Work-")) names += name + " ";
        return names;
    }

    Sandbox sandbox_;
    SystemPaths paths_;
    std::string app_;
    std::string originalExecutable_;
};

} // namespace

TEST_F(SlimmerTest, PreparesAThinnedVerifiedCopyAndLeavesTheOriginal) {
    const Slimmer engine = slimmer();
    std::vector<Slimmer::Stage> stages;
    const auto prepared =
        engine.prepare(planFor(engine), [&](const Slimmer::Stage& stage) { stages.push_back(stage); });
    ASSERT_TRUE(prepared) << prepared.error().description();
    EXPECT_EQ(stages,
              (std::vector<Slimmer::Stage>{{Slimmer::Stage::Kind::thinning, 0},
                                           {Slimmer::Stage::Kind::thinning, 0.5},
                                           {Slimmer::Stage::Kind::verifying, 1}}));
    EXPECT_EQ(MachO::families(prepared->clone + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_EQ(MachO::families(prepared->clone + "/Contents/Resources/helper").size(), 2u); // sealed: left alone
    EXPECT_EQ(SignatureCheck::verify(prepared->clone, {true, true}), std::nullopt);
    EXPECT_GT(prepared->saved, 0);
    EXPECT_TRUE(fs::is_directory(prepared->carrier));
    EXPECT_EQ(prepared->backup, prepared->carrier + "/Sample.app");
    EXPECT_EQ(lastComponent(prepared->carrier), "Sample (original with Intel code)");
    EXPECT_FALSE(prepared->needsPassword);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_TRUE(isInside(prepared->workspace, paths_.supportDirectory()));
    engine.discard(*prepared);
    EXPECT_FALSE(exists(prepared->workspace));
}

TEST_F(SlimmerTest, CopyKeepsModesAttributesAndReadOnlyFolders) {
    const std::string executable = app_ + "/Contents/MacOS/Sample";
    const bool attributes = ::setxattr(executable.c_str(), "user.origin", "test", 4, 0) == 0;
    ::chmod(executable.c_str(), 0750);
    ::chmod((app_ + "/Contents/MacOS").c_str(), 0555);
    const Slimmer engine = slimmer();
    const auto prepared = engine.prepare(planFor(engine));
    ::chmod((app_ + "/Contents/MacOS").c_str(), 0755);
    ASSERT_TRUE(prepared) << prepared.error().description();
    const std::string copy = prepared->clone + "/Contents/MacOS/Sample";
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(prepared->clone + "/Contents/MacOS").permissions(), fs::perms(0555));
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(copy.c_str(), "user.origin", value, sizeof value), 4);
        EXPECT_STREQ(value, "test");
    }
    EXPECT_EQ(entries(prepared->clone + "/Contents/MacOS"), std::vector<std::string>{"Sample"});
    engine.discard(*prepared);
    EXPECT_FALSE(exists(prepared->workspace));
}

TEST_F(SlimmerTest, PreparationFailuresLeaveNoWorkFolder) {
    const Slimmer engine = slimmer();
    SlimPlan blocked = planFor(engine);
    blocked.blocker = SlimBlocker::setuid;
    EXPECT_EQ(engine.prepare(blocked).error(), SlimError::blockedBy(SlimBlocker::setuid));

    SlimPlan empty = planFor(engine);
    empty.files.clear();
    EXPECT_EQ(engine.prepare(empty).error().kind, SlimError::Kind::noGain);

    // Thinning a file the seal hashes breaks the copy's signature.
    SlimPlan sealed = planFor(engine);
    sealed.files.push_back({"Contents/Resources/helper", 8000, false});
    const auto broken = engine.prepare(sealed);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, SlimError::Kind::signature);
    EXPECT_NE(broken.error().detail.find("helper was modified"), std::string::npos) << broken.error().detail;

    // Files that are no longer universal free nothing.
    SlimPlan stale = planFor(engine);
    stale.files = {{"Contents/Resources/readme.txt", 5000, false}};
    EXPECT_EQ(engine.prepare(stale).error().kind, SlimError::Kind::noGain);

    // A FIFO inside the bundle stops the copy; nothing hangs.
    ASSERT_EQ(::mkfifo((app_ + "/Contents/Resources/pipe").c_str(), 0600), 0);
    const auto fifo = engine.prepare(planFor(engine));
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().description().find("Resources/pipe"), std::string::npos)
        << fifo.error().description() << " kind " << int(fifo.error().kind);

    EXPECT_EQ(workFolders(), "");
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, OriginalAlreadyBrokenIsLeftAlone) {
    // Damage the original's arm slice: it fails both checks before we start.
    const auto fat = MachO::fatFile(app_ + "/Contents/MacOS/Sample");
    ASSERT_TRUE(fat);
    flipByte(app_ + "/Contents/MacOS/Sample", fat->armSlices().front().offset + 0x40);
    const Slimmer engine = slimmer();
    EXPECT_EQ(engine.prepare(planFor(engine)).error().kind, SlimError::Kind::alreadyBroken);
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, CommitsInProcessAndRestores) {
    const Slimmer engine = slimmer();
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared) << prepared.error().description();
    const auto outcomes = engine.commit({*prepared});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    const SlimRecord record = *outcomes[0].record;
    EXPECT_EQ(record.rootOwner, std::nullopt);
    EXPECT_EQ(record.appURL, app_);
    EXPECT_EQ(lastComponent(*record.carrier), "Sample (original with Intel code)");
    EXPECT_EQ(readFile(record.backup + "/Contents/MacOS/Sample"), originalExecutable_);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_FALSE(exists(prepared->workspace));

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

TEST_F(SlimmerTest, RestoreWithoutCarrierUsesAnOriginalFolder) {
    const Slimmer engine = slimmer();
    const std::string kept = sandbox_.root() + "/Trash/kept/Sample.app";
    makeFolders(deletingLastComponent(kept));
    ASSERT_FALSE(platform::copyTree(app_, kept, {}, nullptr));
    writeFile(app_ + "/Contents/marker", "slim");
    SlimRecord record{"Sample", app_, kept, std::nullopt, 100, 0, std::nullopt, std::nullopt};
    const auto restored = engine.restore(record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_FALSE(exists(app_ + "/Contents/marker"));
    EXPECT_TRUE(exists(restored->slimmedCopy + "/Contents/marker"));
    EXPECT_FALSE(exists(kept));
}

TEST_F(SlimmerTest, RestoreThatPutTheAppBackSaysSoWhenTheCopyCannotGoToTheTrash) {
    const auto prepared = slimmer().prepare(planFor(slimmer()));
    ASSERT_TRUE(prepared) << prepared.error().description();
    const auto outcomes = slimmer().commit({*prepared});
    ASSERT_TRUE(outcomes[0].record);

    // A Trash that takes nothing more: a file where its folder should be.
    SystemPaths broken = paths_;
    broken.trashOverride = sandbox_.root() + "/NoTrash";
    writeFile(*broken.trashOverride, "a file");
    const Slimmer engine(broken, shellRunner());
    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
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
    const auto outcomes = engine.commit({*prepared});
    ASSERT_EQ(runner->runCount(), 1u);
    EXPECT_EQ(runner->runs()[0].prompt, "Brightnook needs to replace apps installed for all users.");
    // The copy is checked once it lies in root's own folder.
    const std::string script = runner->runs()[0].script;
    EXPECT_LT(script.find("move " + RootScript::quote(prepared->clone) + " \"$N\""),
              script.find("[ -d \"$N\" ] && [ ! -L \"$N\" ]"));
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    EXPECT_EQ(outcomes[0].record->rootOwner, std::to_string(::getuid()) + ":" + std::to_string(::getgid()));
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});

    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    ASSERT_EQ(runner->runCount(), 2u);
    EXPECT_EQ(runner->runs()[1].prompt, "Brightnook needs to put back an app installed for all users.");
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

TEST_F(SlimmerTest, RestoreRefusesAnOriginalOfAnotherOwner) {
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, passwordRoad(app_));
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record);
    SlimRecord record = *outcomes[0].record;
    record.rootOwner = "4242:4242"; // not who owns what lies in the Trash
    const auto restored = engine.restore(record);
    ASSERT_FALSE(restored);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});
    EXPECT_TRUE(exists(record.backup));
    EXPECT_EQ(workFolders(), "");
}

TEST_F(SlimmerTest, CancelledOrIneffectivePromptsReplaceNothing) {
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
        EXPECT_EQ(workFolders(), "");
    }
}

TEST_F(SlimmerTest, TrustedVerifierRunsInTheScript) {
    SlimmerEnvironment environment = passwordRoad(app_);
    environment.verifierTool = "/bin/false"; // installed for the whole system, and always says no
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner, environment);
    ASSERT_TRUE(engine.trustedVerifier());
    const auto prepared = engine.prepare(planFor(engine));
    ASSERT_TRUE(prepared);
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_EQ(outcomes[0].error->kind, SlimError::Kind::notReplaced);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);

    // A program the user could replace is left out of the script.
    environment.verifierTool = BRIGHTNOOK_VERIFY_TOOL;
    const Slimmer untrusted = slimmer(runner, environment);
    if (!isSystemInstalled(BRIGHTNOOK_VERIFY_TOOL)) {
        EXPECT_EQ(untrusted.trustedVerifier(), std::nullopt);
        EXPECT_EQ(untrusted.replaceCommand(*prepared, "0:0").find("verify"), std::string::npos);
    }
    TempDir dir;
    writeFile(dir / "tool", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "tool").c_str(), 0755);
    EXPECT_FALSE(isSystemInstalled(dir / "tool"));
    EXPECT_TRUE(isSystemInstalled("/bin/sh"));
}

TEST_F(SlimmerTest, WorkFolderLiesOnTheAppsVolume) {
    const std::string applications = sandbox_.applications();
    const std::string shared = sandbox_.root() + "/shared";
    makeFolders(shared);
    const int status = runInPrivateMounts([&] {
        if (!mountTmpfs(applications)) return 10;
        // The support folder is on another volume now; so is the shared folder.
        SlimmerEnvironment elsewhere;
        elsewhere.temporaryFolder = shared;
        const Slimmer beside(paths_, recordingRunner(), elsewhere);
        const auto folder = beside.makeWorkFolder(applications + "/Any.app");
        if (!folder || deletingLastComponent(*folder) != applications) return 11;
        if (!lastComponent(*folder).starts_with(".Brightnook.")) return 12;
        // A shared folder on the app's volume comes first.
        makeFolders(applications + "/tmp");
        SlimmerEnvironment there;
        there.temporaryFolder = applications + "/tmp";
        const auto inShared = Slimmer(paths_, recordingRunner(), there).makeWorkFolder(applications + "/Any.app");
        if (!inShared || deletingLastComponent(*inShared) != applications + "/tmp") return 13;
        // Swapping across volumes fails cleanly.
        makeFolders(shared + "/x");
        makeFolders(applications + "/y");
        if (platform::exchangePaths(shared + "/x", applications + "/y") != std::errc::cross_device_link) return 14;
        if (!exists(shared + "/x") || !exists(applications + "/y")) return 15;
        return 0;
    });
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0);
}

TEST_F(SlimmerTest, AppOfAnotherOwnerGoesThroughThePromptAndKeepsItsOwner) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the app away";
    ASSERT_EQ(::system(("/bin/chown -R -h 65534:65534 " + RootScript::quote(app_)).c_str()), 0);
    const auto runner = shellRunner();
    const Slimmer engine = slimmer(runner);
    const SlimPlan plan = planFor(engine);
    EXPECT_TRUE(engine.needsPassword(plan));
    const auto prepared = engine.prepare(plan);
    ASSERT_TRUE(prepared) << prepared.error().description();
    const auto outcomes = engine.commit({*prepared});
    ASSERT_TRUE(outcomes[0].record) << outcomes[0].error->description();
    EXPECT_EQ(runner->runCount(), 1u);
    EXPECT_EQ(outcomes[0].record->rootOwner, "65534:65534");
    struct stat status {};
    ASSERT_EQ(::lstat((app_ + "/Contents/MacOS/Sample").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(MachO::families(app_ + "/Contents/MacOS/Sample"), std::set<CPUFamily>{CPUFamily::arm});

    const auto restored = engine.restore(*outcomes[0].record);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_EQ(runner->runCount(), 2u);
    EXPECT_EQ(readFile(app_ + "/Contents/MacOS/Sample"), originalExecutable_);
}

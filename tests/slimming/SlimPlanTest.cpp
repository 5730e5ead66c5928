/*
 * Exercises Slimmer::plan on small sealed bundles made by makeApp and on universal files written
 * with fatFileBytes: which SlimBlocker it names, which files it lists for thinning, how many it
 * counts as sealed, and where the floor of savings lies. It also checks the plugin-host guess, the
 * Rosetta list read from the LaunchServices preferences, and, as root, which apps a plain user's
 * own process may swap and which need the password. Each case builds its bundle in its own
 * TempDir, so no case sees another's files.
 */
#include "core/slimming/Slimmer.h"

#include "SlimFixture.h"
#include "support/MachOFixtures.h"
#include "support/Sandbox.h"
#include "support/ScriptRunners.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace brightnook;
using namespace brightnook::test;

namespace {

// The cpu field of each slice that writeUniversal and the small-file case write.
constexpr std::uint32_t cpuX86_64 = 0x01000007;
constexpr std::uint32_t cpuARM64 = 0x0100000C;

// A universal file whose Intel slice holds `intelBytes` bytes, every byte written.
void writeUniversal(const std::string& path, std::uint64_t intelBytes) {
    // The arm slice starts at the first 4096-byte boundary after the Intel slice, which itself
    // starts at 4096: for 2097152 Intel bytes the Intel slice ends at 2101248, already aligned, so
    // armOffset is 2101248; for 1048575 it ends at 1052671 and rounds up to 1052672.
    const std::uint64_t armOffset = (4096 + intelBytes + 4095) / 4096 * 4096;
    // The third and fourth fields of each slice are its offset and size; the file's length is
    // armOffset plus the 4096-byte arm slice.
    writeFile(path,
              fatFileBytes(false, {{cpuX86_64, 3, 4096, intelBytes, 12}, {cpuARM64, 0, armOffset, 4096, 12}},
                           armOffset + 4096));
}

// One planning case: what to add to the sample bundle, how the app is presented to the planner,
// and what the plan must say.
struct PlanCase {
    const char* name;
    std::function<void(const std::string& bundle)> build; // adds to a sealed sample bundle
    std::string bundleID = "com.example.sample";
    bool appStore = false;
    // nullopt where the plan must carry no blocker.
    std::optional<SlimBlocker> blocker;
    // Sorted before comparing, so the plan's order does not matter.
    std::vector<std::string> files; // relative paths listed
    // Expected plan.sealedFiles.
    int sealed = 0;
};

} // namespace

TEST(SlimPlan, BlockersFilesAndSeals) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(helper, "x86_64-bundled");
    // Gives a build step that writes a universal file with the given Intel size at a path below
    // the bundle.
    const auto big = [](const std::string& relative, std::uint64_t bytes) {
        return [=](const std::string& bundle) { writeUniversal(bundle + "/" + relative, bytes); };
    };
    const std::vector<PlanCase> cases = {
        {"Apple's own, even from the App Store",
         big("Contents/Big", 2 << 20),
         "com.apple.Safari",
         true,
         SlimBlocker::apple,
         {},
         0},
        {"from the App Store", big("Contents/Big", 2 << 20), "com.example.sample", true, SlimBlocker::appStore, {}, 0},
        {"opened with Rosetta",
         big("Contents/Big", 2 << 20),
         "com.example.rosetta",
         false,
         SlimBlocker::rosettaInUse,
         {},
         0},
        {"a tiny set-user-ID tool",
         [](const std::string& b) {
             // A setuid tool blocks the plan even though it is 100 bytes and no Mach-O file, and
             // the 2 MiB file beside it would otherwise be listed.
             writeUniversal(b + "/Contents/Big", 2 << 20);
             writeFile(b + "/Contents/MacOS/tool", std::string(100, 'x'));
             ::chmod((b + "/Contents/MacOS/tool").c_str(), 04755);
         },
         "com.example.sample",
         false,
         SlimBlocker::setuid,
         {},
         0},
        {"set-user-ID and an Intel helper",
         [&](const std::string& b) {
             // A setgid tool (02755) blocks as setuid does, and wins over the Intel helper beside
             // it: the expected blocker is setuid, not intelHelpers.
             std::filesystem::copy_file(helper, b + "/Contents/MacOS/helper");
             writeFile(b + "/Contents/MacOS/tool", std::string(100, 'x'));
             ::chmod((b + "/Contents/MacOS/tool").c_str(), 02755);
         },
         "com.example.sample",
         false,
         SlimBlocker::setuid,
         {},
         0},
        {"an Intel helper with bundled libraries",
         [&](const std::string& b) {
             // An Intel-only helper with bundled libraries blocks the plan even beside a file big
             // enough to slim.
             writeUniversal(b + "/Contents/Big", 2 << 20);
             std::filesystem::copy_file(helper, b + "/Contents/MacOS/helper");
         },
         "com.example.sample",
         false,
         SlimBlocker::intelHelpers,
         {},
         0},
        {"above the floor",
         big("Contents/Big", 1 << 20),
         "com.example.sample",
         false,
         std::nullopt,
         {"Contents/MacOS/Sample", "Contents/Big"},
         1},
        {"skipped extensions and small files",
         [](const std::string& b) {
             // The picture is skipped for its extension, even in capitals, and the small universal
             // file, 4095 bytes in all, saves too little; only the main executable is listed, so
             // the plan has nothing to remove.
             writeUniversal(b + "/Contents/Resources/picture.PNG", 2 << 20);
             writeFile(b + "/Contents/Resources/small",
                       fatFileBytes(false, {{cpuX86_64, 3, 1024, 1024, 10}, {cpuARM64, 0, 2048, 1024, 10}}, 4095));
         },
         "com.example.sample",
         false,
         SlimBlocker::nothingToRemove,
         {"Contents/MacOS/Sample"},
         1},
    };
    // Each case gets a fresh bundle holding Resources/helper as sealed code, the one sealed file
    // that the unblocked cases count.
    for (const PlanCase& c : cases) {
        TempDir dir;
        SlimAppSpec spec;
        spec.programs = {{"Resources/helper", "universal-signed"}}; // sealed by hash
        const std::string bundle = makeApp(dir.path(), spec);
        // The case's additions come after makeApp sealed the bundle, so they lie outside the seal.
        c.build(bundle);
        InstalledApp app = installedApp(bundle, "Sample", c.bundleID);
        // App Store origin is a field of the app, not something found on disk.
        app.isAppStore = c.appStore;
        const Slimmer slimmer(SystemPaths::sandbox(dir.path()), recordingRunner());
        int beats = 0;
        // The set names the bundle IDs opened with Rosetta; the callback is a heartbeat the
        // planner calls while it works, counted in beats.
        const SlimPlan plan = slimmer.plan(app, {"com.example.rosetta"}, [&] { ++beats; });
        EXPECT_EQ(plan.blocker, c.blocker) << c.name;
        std::vector<std::string> listed;
        for (const auto& file : plan.files) listed.push_back(file.relativePath);
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected) << c.name;
        EXPECT_EQ(plan.sealedFiles, c.sealed) << c.name;
        // Plans with no blocker, or with a blocker ordered after rosettaInUse, must have beaten
        // more than three times; the first three cases are not held to that.
        if (!c.blocker || *c.blocker > SlimBlocker::rosettaInUse) {
            EXPECT_GT(beats, 3) << c.name;
        }
    }
}

TEST(SlimPlan, ExactFloorCountsToTheByte) {
    TempDir dir;
    const std::string bundle = dir / "Floor.app";
    // A bundle with only its main executable, so the plan can list at most that one file.
    makeFolders(bundle + "/Contents/MacOS");
    writeUniversal(bundle + "/Contents/MacOS/Floor", 1 << 20);
    const Slimmer slimmer(SystemPaths::sandbox(dir.path()), recordingRunner());
    // No Rosetta list and no heartbeat.
    SlimPlan plan = slimmer.plan(installedApp(bundle, "Floor"), {});
    ASSERT_EQ(plan.files.size(), 1u);
    // The saving is exactly the Intel slice's size, 1048576 bytes, and that is enough: the floor
    // is inclusive.
    EXPECT_EQ(plan.estimatedSavings(), 1 << 20);
    EXPECT_EQ(plan.blocker, std::nullopt);

    // One byte under the floor: still counted to the byte, 1048575, but now the plan says there is
    // nothing to remove.
    writeUniversal(bundle + "/Contents/MacOS/Floor", (1 << 20) - 1);
    plan = slimmer.plan(installedApp(bundle, "Floor"), {});
    EXPECT_EQ(plan.estimatedSavings(), (1 << 20) - 1);
    EXPECT_EQ(plan.blocker, SlimBlocker::nothingToRemove);
}

TEST(SlimPlan, NestedCodeInTheSealIsListed) {
    BRIGHTNOOK_REQUIRE_MACHO_FIXTURE(universal, "universal-signed");
    TempDir dir;
    SlimAppSpec spec;
    // Kit's executable and the helper are both sealed universal programs; only Kit lies in a
    // framework of its own.
    spec.programs = {{"Frameworks/Kit.framework/Contents/MacOS/Kit", "universal-signed"},
                     {"Resources/helper", "universal-signed"}};
    spec.files.push_back(
        {"Frameworks/Kit.framework/Contents/Info.plist",
         propertyListBytes(plistDictionary({{"CFBundleExecutable", plistString("Kit")}}), PlistFormat::xml)});
    // Kit is sealed as nested code of its own rather than hashed as part of the app.
    spec.sealOptions.nested = {"Frameworks/Kit.framework"};
    const std::string bundle = makeApp(dir.path(), spec);
    const Slimmer slimmer(SystemPaths::sandbox(dir.path()), recordingRunner());
    const SlimPlan plan = slimmer.plan(installedApp(bundle, "Sample"), {});
    std::vector<std::string> listed;
    for (const auto& file : plan.files) listed.push_back(file.relativePath);
    std::sort(listed.begin(), listed.end());
    // The nested framework's executable is listed with the main one; the hashed helper is not, and
    // counts as the one sealed file.
    EXPECT_EQ(
        listed,
        (std::vector<std::string>{"Contents/Frameworks/Kit.framework/Contents/MacOS/Kit", "Contents/MacOS/Sample"}));
    EXPECT_EQ(plan.sealedFiles, 1);
    // The fixtures save less than the floor, so the plan names nothingToRemove while still listing
    // the files.
    EXPECT_EQ(plan.blocker, SlimBlocker::nothingToRemove);
}

TEST(SlimPlan, PluginHostsByNameOrCategory) {
    // Runs the class-level guess on an app in /Applications with the given name and optional
    // category.
    const auto host = [](std::string name, std::optional<std::string> category) {
        InstalledApp app = installedApp("/Applications/" + name + ".app", name);
        app.category = std::move(category);
        return Slimmer::looksLikePluginHost(app);
    };
    // A known name alone, a music category alone and a name the guess also takes give true; a
    // plain name with another category gives false.
    EXPECT_TRUE(host("Logic Pro", std::nullopt));
    EXPECT_TRUE(host("Tune", std::string("public.app-category.music")));
    EXPECT_TRUE(host("Treasonous", std::nullopt));
    EXPECT_FALSE(host("Editor", std::string("public.app-category.productivity")));
}

TEST(SlimPlan, RosettaAppsFromTheLaunchServicesList) {
    Sandbox sandbox;
    const Slimmer slimmer(sandbox.paths(), recordingRunner());
    // Without the preferences file no app counts as opened with Rosetta.
    EXPECT_TRUE(slimmer.appsOpenedWithRosetta().empty());
    // The architectures each bundle ID was opened with, keyed by bundle ID, written as a binary
    // property list.
    writePropertyList(sandbox.userLibrary("Preferences/com.apple.LaunchServices/com.apple.LaunchServices.plist"),
                      plistDictionary({{"Architectures for arm64",
                                        plistDictionary({{"com.example.old", plistStrings({"arm64", "x86_64"})},
                                                         {"com.example.native", plistStrings({"arm64"})}})}}),
                      PlistFormat::binary);
    // Only IDs whose list includes x86_64 count.
    EXPECT_EQ(slimmer.appsOpenedWithRosetta(), (std::set<std::string>{"com.example.old"}));
}

namespace {

// Plans `bundle` in a child process that runs as `user` (group `group`, no
// other groups); gives the blocker's raw value ("none" without one), a blank
// and whether the user's own process could not swap the app ("1") or could
// ("0"), or why the child failed.
std::string planAs(const std::string& bundle, uid_t user, gid_t group) {
    // The child writes its answer into this pipe; the parent reads until end of file.
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // Groups and group IDs go first, while the child is still root; once the user ID is
        // dropped it could no longer change them. Code 12 reports a failed drop.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(12);
        const Slimmer slimmer(SystemPaths::sandbox(deletingLastComponent(bundle)), recordingRunner());
        const SlimPlan plan = slimmer.plan(installedApp(bundle, "Sample"), {});
        // For example "otherUsersApp 1": the blocker's raw name, then whether needsPassword said
        // the user's own process could not swap the app.
        const std::string said = std::string(plan.blocker ? rawValue(*plan.blocker) : "none") + " " +
            (slimmer.needsPassword(plan) ? "1" : "0");
        // Code 13 reports a short write.
        const bool written = ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 13);
    }
    ::close(out[1]);
    std::string said;
    char buffer[256];
    // The parent closed its write end, so read returns 0 once the child has exited; an interrupted
    // read is retried, and any other error ends reading.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        said.append(buffer, std::size_t(got));
    }
    ::close(out[0]);
    int status = 0;
    // A failed fork, or a child that did not exit with 0, turns the answer into a message that
    // fails the comparison and shows the status.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed with " + std::to_string(status);
    return said;
}

} // namespace

// The user's own Slim Down sends an app to the administrator only when it is
// root's (or the user's own) in a folder the user may not change; ACLs count.
TEST(SlimPlan, TheAdministratorRoadOnlyForAppsInFoldersTheUserMayNotChange) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give apps and folders to other users";
    constexpr uid_t user = 65534, other = 65533; // the asking user (nobody) and another ordinary user
    constexpr gid_t group = 65534;
    // One placement: who owns the app's folder and how it may be written, who owns the app, and
    // what planAs must answer.
    struct Case {
        const char* what;
        uid_t folderOwner;
        gid_t folderGroup;
        mode_t folderMode;
        bool folderACL; // a named-user entry lets the asking user write the folder
        uid_t appOwner;
        const char* said;
    };
    // The password is needed in every case but the user's own app in the user's own folder; a
    // blocker appears for another user's app, and for root's app in a folder the user may change
    // by owner, group bits or ACL.
    const std::vector<Case> cases = {
        {"root's app in root's folder", 0, 0, 0755, false, 0, "none 1"},
        {"the user's own app in the user's own folder", user, group, 0755, false, user, "none 0"},
        {"another user's app in root's folder", 0, 0, 0755, false, other, "otherUsersApp 1"},
        {"another user's app in the user's own folder", user, group, 0755, false, other, "otherUsersApp 1"},
        {"root's app in the user's own folder", user, group, 0755, false, 0, "changeableFolder 1"},
        {"root's app in root's folder the user's group may write", 0, group, 0775, false, 0, "changeableFolder 1"},
        {"root's app in root's folder an ACL lets the user write", 0, 0, 0755, true, 0, "changeableFolder 1"},
    };
    TempDir dir;
    // The asking user reaches every folder of the tests.
    for (std::string up = dir.path(); up != "/"; up = deletingLastComponent(up)) {
        struct stat folder {};
        if (::stat(up.c_str(), &folder) == 0) ::chmod(up.c_str(), folder.st_mode | 0111);
    }
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own Apps folder, so ownership set for one never touches another.
        const std::string folder = dir / ("Apps" + std::to_string(index++));
        makeFolders(folder + "/Sample.app/Contents");
        const std::string bundle = folder + "/Sample.app";
        writeUniversal(bundle + "/Contents/Big", 2 << 20);
        // Every entry and the bundle itself get the app owner as user and, by the same number, as
        // group; lchown leaves any link's target alone.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle))
            ASSERT_EQ(::lchown(entry.path().c_str(), c.appOwner, c.appOwner), 0);
        ASSERT_EQ(::lchown(bundle.c_str(), c.appOwner, c.appOwner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // The ACL grants the asking user write on a folder whose mode forbids it; where setfacl
        // fails the case cannot be built, so it is skipped with a note instead of failing.
        if (c.folderACL &&
            ::system(("setfacl -m u:" + std::to_string(user) + ":rwx '" + folder + "' 2>/dev/null").c_str()) != 0) {
            // A file system without ACLs: nothing to see here.
            std::printf("note: no ACLs on %s; case skipped\n", folder.c_str());
            continue;
        }
        EXPECT_EQ(planAs(bundle, user, group), c.said);
    }
}

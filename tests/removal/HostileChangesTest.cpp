// What other processes may do to the folders while a removal, a put back or a
// deletion for good runs: swap a folder for a link, swap the item in a
// carrier, mount a volume inside an item, crash us halfway. None of it may
// make an administrator script act on anything but the items it was written for.
#include "RemovalFixture.h"

#include "core/platform/Descriptor.h"
#include "core/platform/Trash.h"
#include "core/removal/RootScript.h"
#include "support/MountNamespace.h"
#include "support/Polling.h"
#include "support/PowerCut.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brightnook;
using namespace brightnook::test;

namespace {

class HostileChanges : public RemovalSandbox {
protected:
    // The events of the run are these, in whatever order; printed when not.
    bool sameEventsInAnyOrder(std::vector<std::string> expected) const {
        auto seen = events;
        std::sort(expected.begin(), expected.end());
        std::sort(seen.begin(), seen.end());
        if (seen == expected) return true;
        for (const auto& line : events) std::printf("%s\n", line.c_str());
        return false;
    }
};

// Swaps the folder at `path` for a link to `target`; the folder stays beside it.
void swapForLink(const std::string& path, const std::string& target) {
    ASSERT_EQ(::rename(path.c_str(), (path + ".real").c_str()), 0) << path;
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A folder elsewhere that stands for one the user may not touch, holding a
// file of the same name as ours.
std::string systemTwin(const TempDir& dir, const std::string& name) {
    std::string folder = dir / "system/Preferences";
    writeFile(folder + "/" + name, "SYSTEM");
    return folder;
}

} // namespace

TEST_F(HostileChanges, StagingRefusesAnItemWhoseFolderBecameALinkAfterTheRulesPassedIt) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    const std::string preferences = paths.userLibrary() + "/Preferences";
    const std::string twin = systemTwin(dir, "com.example.Foo.plist");
    RemoverEnvironment environment;
    bool swapped = false;
    environment.canWrite = [&](const std::string& path) {
        if (cleanPath(path) != preferences) return ::access(path.c_str(), W_OK) == 0;
        // The privilege test of staging runs after the rules: swap now.
        if (!swapped) swapForLink(preferences, twin);
        swapped = true;
        return false;
    };
    auto runner = shellRunner();
    Remover engine(paths, runner, environment);
    auto report = engine.remove({{foo, 1, {prefs}}}, recorder());

    ASSERT_TRUE(swapped);
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "app " + foo.url, "item " + foo.url,
                  "failed " + prefs.url + ": It changed while Brightnook was getting ready to move it."}));
    EXPECT_EQ(runner->runCount(), 0u);
    EXPECT_EQ(readFile(twin + "/com.example.Foo.plist"), "SYSTEM");
    EXPECT_EQ(readFile(preferences + ".real/com.example.Foo.plist"), "leftover Preferences/com.example.Foo.plist");
}

TEST_F(HostileChanges, ScriptRefusesASourceFolderSwappedWhileThePromptIsShown) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    const std::string preferences = paths.userLibrary() + "/Preferences";
    protectedPaths = {preferences};
    const std::string twin = systemTwin(dir, "com.example.Foo.plist");
    auto runner = shellRunner();
    runner->onRun([&] { swapForLink(preferences, twin); });
    auto report = remover(runner).remove({{foo, 1, {prefs}}}, recorder());

    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].url, prefs.url);
    EXPECT_EQ(readFile(twin + "/com.example.Foo.plist"), "SYSTEM");
    EXPECT_EQ(readFile(preferences + ".real/com.example.Foo.plist"), "leftover Preferences/com.example.Foo.plist");
    // The carrier that waited for it is taken back: only the app's folder is left.
    EXPECT_EQ(report.records.size(), 1u);
    EXPECT_EQ(entriesBelow(*paths.trashOverride).size(), 1u);
}

TEST_F(HostileChanges, PutBackNeverFollowsALinkPutInPlaceOfAFolderAbove) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {paths.userLibrary() + "/Preferences"};
    auto report = remover(shellRunner()).remove({{foo, 1, {prefs}}}, recorder());
    ASSERT_EQ(report.records.size(), 2u);
    const RemovalRecord carried = report.records[1];
    ASSERT_TRUE(carried.carrier);

    // The user's Library, which holds the protected folder, becomes a link to a
    // system Library while the prompt is shown.
    makeFolders(dir / "system/Library/Preferences");
    auto runner = shellRunner();
    runner->onRun([&] { swapForLink(paths.userLibrary(), dir / "system/Library"); });
    auto failures = remover(runner).restore({carried});

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].url, prefs.url);
    EXPECT_TRUE(entriesBelow(dir / "system/Library/Preferences").empty());
    EXPECT_EQ(readFile(carried.trashed), "leftover Preferences/com.example.Foo.plist");

    // With the real folder back in place it returns there.
    ::unlink(paths.userLibrary().c_str());
    ASSERT_EQ(::rename((paths.userLibrary() + ".real").c_str(), paths.userLibrary().c_str()), 0);
    runner->onRun([] {});
    EXPECT_TRUE(remover(runner).restore({carried}).empty());
    EXPECT_EQ(readFile(prefs.url), "leftover Preferences/com.example.Foo.plist");
}

TEST_F(HostileChanges, PutBackReturnsAnItemToTheRealPlaceItLeft) {
    writeFile(dir / "real/doc", "doc");
    makeFolders(dir / "elsewhere");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "via").c_str()), 0);
    auto engine = remover(recordingRunner(), true);
    auto moved = engine.trash(dir / "via/doc");
    ASSERT_TRUE(moved) << moved.error().description;
    RemovalRecord record{dir / "via/doc", moved->location, 3, std::nullopt, moved->identity, std::nullopt};

    // The link now points elsewhere: the item still goes back where it came from.
    ::unlink((dir / "via").c_str());
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "via").c_str()), 0);
    EXPECT_TRUE(engine.restore({record}).empty());
    EXPECT_EQ(readFile(dir / "real/doc"), "doc");
    EXPECT_TRUE(entriesBelow(dir / "elsewhere").empty());

    // A place whose folder is no longer a real folder is refused; the item waits in the Trash.
    moved = engine.trash(dir / "real/doc");
    ASSERT_TRUE(moved);
    record = RemovalRecord{dir / "real/doc", moved->location, 3, std::nullopt, moved->identity, std::nullopt};
    swapForLink(dir / "real", dir / "elsewhere");
    auto failures = engine.restore({record});
    EXPECT_EQ(failures,
              (std::vector<RemovalFailure>{{dir / "real/doc", "A folder on its way is no longer a real folder."}}));
    EXPECT_EQ(readFile(moved->location), "doc");
    EXPECT_TRUE(entriesBelow(dir / "elsewhere").empty());
}

TEST_F(HostileChanges, VolumesMountedInsideAnItemNeverTravelOrGetDeleted) {
    auto foo = makeApp("Foo");
    auto cache = makeLeftover("Caches/com.example.Foo/");
    auto logs = makeLeftover("Logs/Foo/");
    auto mounted = makeLeftover("Caches/com.example.Mounted/");
    auto support = makeLeftover("Application Support/Foo/");
    protectedPaths = {paths.userLibrary() + "/Application Support"};
    std::string output;
    int status = runInPrivateMounts(
        [&]() -> int {
            makeFolders(dir / "data");
            makeFolders(cache.url + "/volume");
            makeFolders(support.url + "/volume");
            if (!mountTmpfs(cache.url + "/volume") || !mountTmpfs(mounted.url) ||
                !bindMount(dir / "data", support.url + "/volume"))
                return 100;
            writeFile(cache.url + "/volume/precious", "precious");
            writeFile(mounted.url + "/precious", "precious");
            auto engine = remover(shellRunner(), true);
            auto report = engine.remove({{foo, 1, {cache, logs, mounted, support}}}, recorder());
            const std::string inside = "Another volume is mounted inside it.";
            std::vector<std::string> expected{"app " + foo.url,
                                              "item " + foo.url,
                                              "failed " + cache.url + ": " + inside,
                                              "failed " + mounted.url + ": It is where a volume is mounted.",
                                              "failed " + support.url + ": " + inside,
                                              "item " + logs.url};
            if (!sameEventsInAnyOrder(expected)) return 1;
            if (readFile(cache.url + "/volume/precious") != "precious") return 2;

            // A volume mounted inside an item after it went to the Trash: delete
            // for good refuses it, and the volume keeps its files.
            const RemovalRecord& logsRecord = report.records.back();
            makeFolders(logsRecord.trashed + "/volume");
            if (!mountTmpfs(logsRecord.trashed + "/volume")) return 101;
            writeFile(logsRecord.trashed + "/volume/precious", "precious");
            auto failures = engine.purge({logsRecord});
            if (failures != std::vector<RemovalFailure>{{logs.url, inside}}) return 3;
            if (readFile(logsRecord.trashed + "/volume/precious") != "precious") return 4;
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

TEST_F(HostileChanges, ACrashRightAfterAScriptLeavesEveryItemInPlaceOrInTheTrashWithItsInfoFile) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    auto daemon = makeLeftover("LaunchDaemons/com.example.Foo.plist");
    protectedPaths = {foo.url, paths.userLibrary() + "/Preferences", paths.userLibrary() + "/LaunchDaemons"};
    const std::vector<std::string> items{foo.url, prefs.url, daemon.url};

    // Runs `body` in a child whose runner ends the process the moment the script is done.
    struct CrashingRunner final : PrivilegedRunner {
        std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
            shellRunner()->run(script, prompt);
            ::_exit(0);
        }
    };
    auto inChild = [&](const std::function<void(const Remover&)>& body) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            body(remover(std::make_shared<CrashingRunner>(), true));
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the script never ran";
    };
    // Where each item is: its place, or a carrier in the home trash whose info file names the carrier's origin.
    auto accounted = [&](bool allInTrash) {
        std::set<std::string> found;
        for (const auto& item : items)
            if (exists(item)) found.insert(item);
        for (const auto& carrier : entriesBelow(homeTrash + "/files")) {
            std::string location = homeTrash + "/files/" + carrier;
            auto origin = platform::Trash::originOf(location);
            EXPECT_TRUE(origin) << carrier << " has no info file";
            for (const auto& name : entriesBelow(location))
                for (const auto& item : items)
                    if (lastComponent(item) == name && origin &&
                        deletingLastComponent(*origin) == deletingLastComponent(item))
                        found.insert(item);
        }
        EXPECT_EQ(found.size(), items.size());
        if (!allInTrash) return;
        for (const auto& item : items) EXPECT_FALSE(exists(item)) << item;
    };

    inChild([&](const Remover& engine) { engine.remove({{foo, 1, {prefs, daemon}}}, {}); });
    accounted(true);

    // The records are gone with the crashed process; rebuild them from the Trash to crash a put back too.
    std::vector<RemovalRecord> records;
    for (const auto& carrier : entriesBelow(homeTrash + "/files")) {
        std::string location = homeTrash + "/files/" + carrier;
        auto names = entriesBelow(location);
        ASSERT_EQ(names.size(), 1u);
        auto carrierIdentity = platform::identityOf(location);
        auto itemIdentity = platform::identityOf(location + "/" + names[0]);
        auto origin = platform::Trash::originOf(location);
        ASSERT_TRUE(carrierIdentity && itemIdentity && origin);
        std::string folder = deletingLastComponent(*origin);
        auto folderIdentity = platform::identityOf(folder);
        ASSERT_TRUE(folderIdentity);
        records.push_back(
            {appendingPath(folder, names[0]), location + "/" + names[0], 1, location,
             TrashIdentity{carrierIdentity->device, carrierIdentity->inode, carrierIdentity->birth, *origin},
             CarriedItem{folder,
                         {folderIdentity->device, folderIdentity->inode, folderIdentity->birth},
                         {itemIdentity->device, itemIdentity->inode, itemIdentity->birth}}});
    }
    ASSERT_EQ(records.size(), items.size());
    inChild([&](const Remover& engine) { engine.restore(records); });
    accounted(false);
    for (const auto& item : items) EXPECT_TRUE(exists(item)) << item;
}

namespace {

// The administrator's shell for a process that gave up root but kept it as its
// saved user id: the script runs as root, the engine as an ordinary user.
class RootShell final : public PrivilegedRunner {
public:
    // With `saysWhatTheScriptSaid`, a failure reads as the system's prompt
    // gives it: what the script wrote to its standard error, or else its status.
    explicit RootShell(bool saysWhatTheScriptSaid = false) : says_(saysWhatTheScriptSaid) {}
    std::optional<PrivilegeError> run(const std::string& script, const std::string&) const override {
        ++runs;
        if (onRun) onRun();
        int input[2], errors[2];
        if (::pipe(input) != 0) return PrivilegeError::failed("no pipe");
        if (::pipe(errors) != 0) return PrivilegeError::failed("no pipe");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::close(input[0]);
            ::close(input[1]);
            if (says_) ::dup2(errors[1], 2);
            ::close(errors[0]);
            ::close(errors[1]);
            if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) ::_exit(127);
            ::execl("/bin/sh", "sh", "-s", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        std::size_t done = 0;
        while (done < script.size()) {
            ssize_t n = ::write(input[1], script.data() + done, script.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(input[1]);
        ::close(errors[1]);
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) != 0;)
            if (n > 0)
                said.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        ::close(errors[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
        if (!says_) return PrivilegeError::failed("The administrator script failed.");
        if (!said.empty()) return PrivilegeError::failed(said);
        return PrivilegeError::failed("The administrator script failed with status " +
                                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ".");
    }
    mutable int runs = 0;
    std::function<void()> onRun; // called before each script, as the prompt would show

private:
    bool says_;
};

std::string ownerAndMode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[32];
    std::snprintf(text, sizeof text, "%u %o", st.st_uid, st.st_mode & 07777);
    return text;
}

} // namespace

TEST_F(HostileChanges, ProtectedItemsGoToTheTrashOfTheirOwnVolumeWhichTheScriptMakesWhereTheUserMayNot) {
    std::string output;
    int status = runInPrivateMounts(
        [&]() -> int {
            // Applications on a volume of their own whose top folder only root may
            // write, and the home on another volume.
            ::chmod(dir.path().c_str(), 0755);
            const std::string volume = dir / "volume", home = dir / "home";
            makeFolders(volume);
            makeFolders(home);
            if (!mountTmpfs(volume) || !mountTmpfs(home)) return 100;
            if (::chown(home.c_str(), 65534, 65534) != 0) return 101;
            SystemPaths layout = SystemPaths::sandbox(dir.path());
            layout.applicationRoots = {volume + "/Applications"};
            layout.home = home;
            layout.trashOverride.reset();
            paths = layout;
            auto foo = makeApp("Foo"); // root's, in a folder only root may write
            makeFolders(home + "/Library/Preferences");
            for (const char* folder : {"/Library", "/Library/Preferences"})
                ::chown((home + folder).c_str(), 65534, 65534);
            auto agent = makeLeftover("LaunchAgents/com.example.Foo.plist"); // root's folder inside the home
            auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
            ::chown(prefs.url.c_str(), 65534, 65534);
            homeTrash = home + "/.local/share/Trash";
            if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) return 102;

            auto runner = std::make_shared<RootShell>();
            RemoverEnvironment environment;
            environment.homeTrash = homeTrash;
            environment.launchControl = launchControl;
            Remover engine(paths, runner, environment);
            auto report = engine.remove({{foo, 1, {agent, prefs}}}, {});
            const std::string volumeTrash = volume + "/.Trash-65534";
            if (!report.failures.empty()) {
                std::printf("%s: %s\n", report.failures[0].url.c_str(), report.failures[0].reason.c_str());
                return 1;
            }
            if (runner->runs != 1 || report.records.size() != 3) return 2;
            const RemovalRecord& app = report.records[0];
            if (!app.carrier || *app.carrier != volumeTrash + "/files/Foo (from Brightnook)") {
                std::printf("app carrier %s\n", app.carrier ? app.carrier->c_str() : "none");
                return 3;
            }
            // Made as the other tools of the desktop make it, and handed to the user.
            for (const std::string& folder : {volumeTrash, volumeTrash + "/files", volumeTrash + "/info", *app.carrier})
                if (ownerAndMode(folder) != "65534 700") {
                    std::printf("%s: %s\n", folder.c_str(), ownerAndMode(folder).c_str());
                    return 4;
                }
            if (ownerAndMode(app.trashed) != "0 755") return 5;
            if (readFile(volumeTrash + "/info/Foo (from Brightnook).trashinfo")
                    .find("\nPath=Applications/Foo%20%28from%20Brightnook%29\n") == std::string::npos)
                return 6;
            if (!report.records[1].carrier || report.records[1].carrier->rfind(homeTrash + "/files/", 0) != 0) return 7;
            if (report.records[2].carrier || report.records[2].trashed.rfind(homeTrash + "/files/", 0) != 0) return 8;

            auto failures = engine.restore(report.records);
            if (!failures.empty()) {
                std::printf("%s: %s\n", failures[0].url.c_str(), failures[0].reason.c_str());
                return 9;
            }
            if (ownerAndMode(foo.url) != "0 755" || !exists(agent.url) || !exists(prefs.url)) return 10;

            // The second time the trash is there and the user's own: one prompt, and
            // deleting for good leaves nothing of ours.
            report = engine.remove({{foo, 1, {agent, prefs}}}, {});
            if (!report.failures.empty() || runner->runs != 3) return 11;
            failures = engine.purge(report.records);
            if (!failures.empty()) return 12;
            if (!entriesBelow(volumeTrash + "/files").empty() || !entriesBelow(volumeTrash + "/info").empty())
                return 13;

            // A trash folder that someone else owns takes nothing, and nothing moves.
            if (::setresuid(-1, 0, -1) != 0) return 103;
            auto bar = makeApp("Bar");
            ::chown(volumeTrash.c_str(), 12345, 12345);
            if (::setresuid(-1, 65534, -1) != 0) return 104;
            const int promptsBefore = runner->runs;
            report = engine.remove({{bar, 1, {}}}, {});
            if (report.failures !=
                std::vector<RemovalFailure>{{bar.url, "The Trash folder of its volume belongs to someone else."}})
                return 14;
            if (runner->runs != promptsBefore || !exists(bar.url + "/Contents/Info.plist")) return 15;
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

namespace {

// Rounds of a race against a swapping process: enough to lose it now and then
// when root checks one item and then acts on a name.
constexpr int rounds = 8;

// A process of the user's that swaps two names in one folder over and over
// (renameat2 with RENAME_EXCHANGE), and puts the second back on the first
// name when that was taken away, until it is ended, which its guard does on
// every path.
class Swapper {
public:
    Swapper(const std::string& folder, const std::string& first, const std::string& second) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (;;) {
            // Once `first` was taken away, what `second` holds goes back on its name.
            if (::renameat2(at, first.c_str(), at, second.c_str(), RENAME_EXCHANGE) != 0 && errno == ENOENT)
                ::renameat(at, second.c_str(), at, first.c_str());
        }
    }
    ~Swapper() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

private:
    pid_t pid_ = -1;
};

bool isItem(const std::string& path, const ItemIdentity& identity) {
    auto found = platform::identityOf(path);
    return found && found->sameItem({identity.device, identity.inode, identity.birth});
}

// For a body run as the user with root as the saved user id: root for one step.
template <class Step>
auto asRoot(Step step) {
    ::setresuid(-1, 0, -1);
    auto result = step();
    ::setresuid(-1, 65534, -1);
    return result;
}

} // namespace

// The sandbox as a real system has it: the applications folder and the
// protected Library folders are root's, the home and its Trash the user's, and
// the engine runs as the user while its scripts run as root.
class UserAndRoot : public RemovalSandbox {
protected:
    // Runs `body` as uid 65534 (root kept as the saved user id) in a child;
    // fails the test with the body's code.
    void asUser(const std::function<int()>& body) {
        std::string output;
        int status = runInPrivateMounts(
            [&]() -> int {
                ::chmod(dir.path().c_str(), 0755);
                makeFolders(dir / "data");
                makeFolders(paths.home + "/decoys");
                for (const std::string& path : {dir / "data", paths.home, paths.userLibrary(), paths.home + "/decoys"})
                    ::chown(path.c_str(), 65534, 65534);
                homeTrash = dir / "data/Trash";
                if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) return 102;
                return body();
            },
            &output);
        BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
        EXPECT_EQ(status, 0) << output;
    }
    Remover engine(std::shared_ptr<const PrivilegedRunner> runner = std::make_shared<RootShell>()) {
        RemoverEnvironment environment;
        environment.homeTrash = homeTrash;
        environment.launchControl = launchControl;
        SystemPaths used = paths;
        used.trashOverride.reset();
        return Remover(used, std::move(runner), environment);
    }
};

TEST_F(UserAndRoot, PutBackMovesOnlyTheVeryItemRootCheckedWhileTheUserSwapsItsCarrier) {
    auto foo = makeApp("Foo");
    auto daemon = makeLeftover("LaunchDaemons/com.example.Foo.plist");
    asUser([&]() -> int {
        Remover remover = engine();
        auto report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 1;
        int back = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<RemovalRecord> records = report.records;
            // In each carrier a decoy of the user's, swapped with the real item again and again.
            std::vector<std::unique_ptr<Swapper>> swappers;
            for (const auto& record : records) {
                const std::string decoy = *record.carrier + "/decoy";
                if (lastComponent(record.trashed) == "Foo.app") {
                    makeFolders(decoy + "/Contents");
                } else {
                    writeFile(decoy, "decoy");
                }
                swappers.push_back(std::make_unique<Swapper>(*record.carrier, lastComponent(record.trashed), "decoy"));
            }
            auto failures = remover.restore(records);
            swappers.clear();
            for (const auto& record : records) {
                const std::string decoy = *record.carrier + "/decoy";
                // Whatever happened, the user's decoy never took the item's place.
                if (exists(record.original) && !isItem(record.original, record.carried->item)) {
                    std::printf("round %d: %s is not the item\n", round, record.original.c_str());
                    return 2;
                }
                if (!exists(record.original)) {
                    // Still in its carrier, under one of the two names.
                    if (isItem(decoy, record.carried->item))
                        ::renameat2(AT_FDCWD, decoy.c_str(), AT_FDCWD, record.trashed.c_str(), RENAME_EXCHANGE);
                    if (!isItem(record.trashed, record.carried->item)) return 3;
                }
                std::error_code ignored;
                std::filesystem::remove_all(decoy, ignored);
                if (exists(record.original)) {
                    ::rmdir(record.carrier->c_str());
                    platform::Trash::forget(*record.carrier, record.identity->origin);
                }
            }
            if (!failures.empty()) {
                for (const auto& failure : failures)
                    if (failure.url != foo.url && failure.url != daemon.url) return 4;
                // Put back what stayed, untroubled, so the next round starts from the Trash again.
                std::vector<RemovalRecord> stayed;
                for (const auto& record : records)
                    if (!exists(record.original)) stayed.push_back(record);
                failures = remover.restore(stayed);
                if (!failures.empty()) {
                    std::printf("%s: %s\n", failures[0].url.c_str(), failures[0].reason.c_str());
                    return 5;
                }
            } else {
                ++back;
            }
            report = remover.remove({{foo, 1, {daemon}}}, {});
            if (report.records.size() != 2 || !report.failures.empty()) return 6;
        }
        std::printf("put back while swapped: %d of %d\n", back, rounds);
        return 0;
    });
}

TEST_F(UserAndRoot, DeleteForGoodDeletesOnlyTheChosenItemWhileTheUserSwapsTheCarriers) {
    auto foo = makeApp("Foo");
    auto bar = makeApp("Bar");
    asUser([&]() -> int {
        auto shell = std::make_shared<RootShell>();
        Remover remover = engine(shell);
        auto report = remover.remove({{foo, 1, {}}, {bar, 1, {}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 1;
        const RemovalRecord barRecord = report.records[1];
        for (int round = 0; round < rounds; ++round) {
            const RemovalRecord fooRecord = report.records[0];
            // The user swaps the two carriers' names from the moment the prompt shows.
            std::optional<Swapper> swapper;
            shell->onRun = [&] {
                swapper.emplace(deletingLastComponent(*fooRecord.carrier), lastComponent(*fooRecord.carrier),
                                lastComponent(*barRecord.carrier));
            };
            auto failures = remover.purge({fooRecord});
            swapper.reset();
            shell->onRun = nullptr;
            // Put Bar's carrier back on its own name: it may hold Foo's name, with Foo's
            // carrier elsewhere or, once emptied, gone (the user's process moved it there).
            const std::string barOnFoosName = *fooRecord.carrier + "/" + lastComponent(barRecord.trashed);
            if (!isItem(barRecord.trashed, barRecord.carried->item) && isItem(barOnFoosName, barRecord.carried->item) &&
                ::renameat2(AT_FDCWD, fooRecord.carrier->c_str(), AT_FDCWD, barRecord.carrier->c_str(),
                            RENAME_EXCHANGE) != 0)
                ::rename(fooRecord.carrier->c_str(), barRecord.carrier->c_str());
            if (!isItem(barRecord.trashed, barRecord.carried->item)) {
                std::printf("round %d: Bar.app is gone\n", round);
                return 2;
            }
            // A failure is never reported for an item that is gone. (While the names are
            // swapped the record's place holds another item, which counts as Foo.app gone.)
            const bool fooStays = isItem(fooRecord.trashed, fooRecord.carried->item);
            if (!failures.empty() && !fooStays) {
                std::printf("round %d: failure, yet Foo.app is gone\n", round);
                return 3;
            }
            if (fooStays && !remover.purge({fooRecord}).empty()) return 4;
            if (exists(*fooRecord.carrier)) {
                // Emptied while its name was elsewhere: only the empty folder stays, for the user to drop.
                if (!entriesBelow(*fooRecord.carrier).empty()) return 5;
                ::rmdir(fooRecord.carrier->c_str());
                platform::Trash::forget(*fooRecord.carrier, fooRecord.identity->origin);
            }
            asRoot([&] {
                makeApp("Foo");
                return 0;
            });
            report = remover.remove({{foo, 1, {}}}, {});
            if (report.records.size() != 1 || !report.failures.empty()) return 6;
        }
        return 0;
    });
}

TEST_F(UserAndRoot, PutBackMakesAgainTheProtectedFolderItLeft) {
    auto foo = makeApp("Foo");
    auto daemon = makeLeftover("Application Support/com.example.Foo/job.plist");
    const std::string daemons = deletingLastComponent(daemon.url);
    asUser([&]() -> int {
        Remover remover = engine();
        auto report = remover.remove({{foo, 1, {daemon}}}, {});
        for (const auto& failure : report.failures)
            std::printf("%s: %s\n", failure.url.c_str(), failure.reason.c_str());
        if (report.records.size() != 2 || !report.failures.empty()) return 1;
        // The folder the daemon left goes away; only root could make it again.
        if (asRoot([&] { return ::rmdir(daemons.c_str()); }) != 0) return 2;
        auto failures = remover.restore(report.records);
        if (!failures.empty()) {
            std::printf("%s: %s\n", failures[0].url.c_str(), failures[0].reason.c_str());
            return 3;
        }
        if (readFile(daemon.url) != "leftover Application Support/com.example.Foo/job.plist") return 4;
        if (ownerAndMode(daemons) != "0 755") {
            std::printf("%s\n", ownerAndMode(daemons).c_str());
            return 5;
        }
        return 0;
    });
}

TEST_F(HostileChanges, ItemsNeverCrossABindMountByACopy) {
    auto foo = makeApp("Foo");
    auto agent = makeLeftover("LaunchAgents/com.example.Foo.agent.plist");
    auto cache = makeLeftover("Caches/com.example.Foo.cache");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {paths.userLibrary() + "/LaunchAgents", paths.userLibrary() + "/Preferences"};
    const std::string crossing = "It lies on a mount that cannot be moved across.";
    std::string output;
    int status = runInPrivateMounts(
        [&]() -> int {
            // Two folders of the Library are bind mounts of folders elsewhere on the same volume.
            for (const char* folder : {"LaunchAgents", "Caches"}) {
                const std::string place = paths.userLibrary() + "/" + folder;
                const std::string source = dir / (std::string("bound-") + folder);
                std::filesystem::rename(place, source);
                makeFolders(place);
                if (!bindMount(source, place)) return 100;
            }
            auto runner = shellRunner();
            auto engine = remover(runner, true);
            auto report = engine.remove({{foo, 1, {agent, cache, prefs}}}, recorder());
            std::vector<std::string> expected{"app " + foo.url, "item " + foo.url,
                                              "failed " + cache.url + ": " + crossing, "item " + prefs.url,
                                              "failed " + agent.url + ": " + crossing};
            if (!sameEventsInAnyOrder(expected)) return 1;
            // They stay where they are, and no copy of them is anywhere in the Trash.
            if (readFile(agent.url) != "leftover LaunchAgents/com.example.Foo.agent.plist" ||
                readFile(cache.url) != "leftover Caches/com.example.Foo.cache")
                return 2;
            for (const auto& entry : entriesBelow(homeTrash + "/files"))
                for (const auto& inside : entriesBelow(homeTrash + "/files/" + entry))
                    if (inside == lastComponent(agent.url)) return 3;

            // The folder the preferences left becomes a bind mount: they wait in the
            // Trash, and can still be deleted for good.
            const RemovalRecord& carried = report.records.back();
            if (!carried.carrier) return 4;
            const std::string preferences = deletingLastComponent(prefs.url);
            makeFolders(dir / "bound-Preferences");
            if (!bindMount(dir / "bound-Preferences", preferences)) return 101;
            auto failures = engine.restore({carried});
            if (failures != std::vector<RemovalFailure>{{prefs.url, crossing}}) {
                for (const auto& failure : failures) std::printf("%s\n", failure.reason.c_str());
                return 5;
            }
            if (readFile(carried.trashed) != "leftover Preferences/com.example.Foo.plist" ||
                !entriesBelow(preferences).empty())
                return 6;
            if (!engine.purge({carried}).empty() || exists(*carried.carrier)) return 7;
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

namespace {

// A power cut right after root took a carrier: the script stops there, and
// nothing hands the carrier back. (Each command of a script runs in a subshell
// of its own; leaving it at that point leaves the carrier as a kill would.)
class CutAfterHold final : public PrivilegedRunner {
public:
    // With `afterMove`, the cut comes after the item moved, before root hands the carrier back.
    explicit CutAfterHold(bool afterMove = false) : afterMove_(afterMove) {}
    std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
        std::string cut = script;
        using Cut = std::pair<std::string, std::string>;
        const std::vector<Cut> cuts = afterMove_
            ? std::vector<Cut>{{"_r=$?; unhold 3;", "exit 9;"}, {"_r=$?; give 3;", "exit 9;"}}
            : std::vector<Cut>{{"hold 3 && ident", "hold 3 && exit 9 && ident"},
                               {"take 3 && { ident", "take 3 && { exit 9; ident"}};
        for (const auto& [from, to] : cuts) {
            const auto at = cut.find(from);
            if (at != std::string::npos) cut.replace(at, from.size(), to);
            const auto again = cut.find(from);
            if (again != std::string::npos) cut.replace(again, from.size(), to);
        }
        return shell.run(cut, prompt);
    }
    RootShell shell;

private:
    bool afterMove_;
};

// The entries of a trash folder, each as "name owner mode".
std::vector<std::string> ownedEntries(const std::string& folder) {
    std::vector<std::string> result;
    for (const auto& name : entriesBelow(folder)) result.push_back(name + " " + ownerAndMode(folder + "/" + name));
    return result;
}

} // namespace

TEST_F(UserAndRoot, CarriersAKillLeftInRootsHandsArePutBackDeletedOrGivenBackLater) {
    auto foo = makeApp("Foo");
    auto daemon = makeLeftover("LaunchDaemons/com.example.Foo.plist");
    asUser([&]() -> int {
        Remover remover = engine();
        Remover cutting = engine(std::make_shared<CutAfterHold>());
        const std::string files = homeTrash + "/files";
        auto heldByRoot = [&](const RemovalReport& report) {
            for (const auto& record : report.records)
                if (ownerAndMode(*record.carrier) != "0 700") return false;
            return true;
        };

        // Put back, cut after root took the carriers, then tried again.
        auto report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 1;
        cutting.restore(report.records);
        if (!heldByRoot(report)) return 2;
        auto failures = remover.restore(report.records);
        for (const auto& failure : failures) std::printf("put back: %s\n", failure.reason.c_str());
        if (!failures.empty() || !exists(foo.url + "/Contents/Info.plist") || !exists(daemon.url)) return 3;
        if (!entriesBelow(files).empty() || !entriesBelow(homeTrash + "/info").empty()) return 4;

        // Delete for good, cut likewise: the retry deletes, it does not pass the items over as gone.
        report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 5;
        cutting.purge(report.records);
        // (The user deletes the carrier of the daemon's file alone: only the app's needs root.)
        if (exists(*report.records[1].carrier) || ownerAndMode(*report.records[0].carrier) != "0 700") return 6;
        failures = remover.purge(report.records);
        for (const auto& failure : failures) std::printf("delete for good: %s\n", failure.reason.c_str());
        if (!failures.empty() || !entriesBelow(files).empty() || !entriesBelow(homeTrash + "/info").empty()) return 7;

        // The next start, without records: root gives back what it still holds, and
        // nothing else; a folder of root's that the user moved into the Trash under
        // a carrier's name (with a note that is not of it) stays root's.
        asRoot([&] {
            makeApp("Foo");
            makeLeftover("LaunchDaemons/com.example.Foo.plist");
            const std::string stranger = files + "/Stranger (from Brightnook)";
            makeFolders(stranger + "/.held-by-brightnook=1:2:0.000000000=700");
            return ::chmod(stranger.c_str(), 0700);
        });
        report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 8;
        cutting.restore(report.records);
        if (!heldByRoot(report)) return 9;
        remover.settle();
        for (const auto& record : report.records) {
            const std::vector<std::string> inside{lastComponent(record.trashed) + " " +
                                                  (record.original == foo.url ? "0 755" : "0 644")};
            if (ownerAndMode(*record.carrier) != "65534 700" || ownedEntries(*record.carrier) != inside) {
                std::printf("%s: %s\n", record.carrier->c_str(), ownerAndMode(*record.carrier).c_str());
                return 10;
            }
        }
        if (ownerAndMode(files + "/Stranger (from Brightnook)") != "0 700") return 11;
        if (!remover.restore(report.records).empty() || !exists(foo.url) || !exists(daemon.url)) return 12;

        // Cut after the items went back, before root handed their carriers back:
        // they are back, and the next start leaves no carrier behind.
        report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 13;
        failures = engine(std::make_shared<CutAfterHold>(true)).restore(report.records);
        for (const auto& failure : failures) std::printf("cut after the move: %s\n", failure.reason.c_str());
        if (!failures.empty() || !exists(foo.url) || !exists(daemon.url) || !heldByRoot(report)) return 14;
        remover.settle();
        if (entriesBelow(files) != std::vector<std::string>{"Stranger (from Brightnook)"} ||
            !entriesBelow(homeTrash + "/info").empty())
            return 15;
        return 0;
    });
}

TEST_F(UserAndRoot, ASecondStartWhileAPutBackScriptHoldsTheCarriersLeavesThemToIt) {
    auto foo = makeApp("Foo");
    auto daemon = makeLeftover("LaunchDaemons/com.example.Foo.plist");
    // The first copy of the app puts back; its script holds the carriers when
    // a second copy starts and settles.
    struct SecondStart final : PrivilegedRunner {
        std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
            auto error = cut.run(script, prompt);
            if (whileHeld) whileHeld();
            return error;
        }
        CutAfterHold cut;
        std::function<void()> whileHeld;
    };
    asUser([&]() -> int {
        Remover remover = engine();
        auto report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 1;
        auto heldByRoot = [&] {
            for (const auto& record : report.records)
                if (ownerAndMode(*record.carrier) != "0 700") return false;
            return true;
        };
        auto first = std::make_shared<SecondStart>();
        auto secondsRunner = std::make_shared<RootShell>();
        Remover second = engine(secondsRunner);
        int seen = 0;
        first->whileHeld = [&] {
            if (!heldByRoot()) return;
            second.settle();
            seen = secondsRunner->runs == 0 && heldByRoot() ? 1 : 2;
        };
        engine(first).restore(report.records);
        if (seen != 1) {
            std::printf("second start: %s\n", seen == 0 ? "never held" : "took the carriers");
            return 2;
        }
        // Once the first is over, the next start gives them back, and they go back.
        remover.settle();
        for (const auto& record : report.records)
            if (ownerAndMode(*record.carrier) != "65534 700") return 3;
        if (!remover.restore(report.records).empty() || !exists(foo.url) || !exists(daemon.url)) return 4;
        return 0;
    });
}

// A copy of the app is killed while its administrator script puts back or
// deletes for good, with root holding the first carrier, and another copy
// starts at once while the script goes on. The second start leaves the
// script's carriers to it; once the script is over, the next start leaves no
// empty carrier in the Trash, and every item is where the script put it.
TEST_F(UserAndRoot, AScriptThatOutlivesItsAppKeepsItsCarriersFromASecondStart) {
    auto foo = makeApp("Foo");
    auto daemon = makeLeftover("LaunchDaemons/com.example.Foo.plist");
    // The script of the killed copy: held once root took its first carrier.
    // It says "held" in `said`, waits for a line on the pipe `gate`, says
    // "gone", and "done" at its end.
    struct HeldScript final : PrivilegedRunner {
        std::string said, gate;
        std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
            const std::string at = "hold 3 && ident";
            const std::string wait = "hold 3 && { ! /bin/mkdir -- " + RootScript::quote(said + ".once") +
                " 2>/dev/null || { echo held >> " + RootScript::quote(said) + "; read _x < " + RootScript::quote(gate) +
                "; echo gone >> " + RootScript::quote(said) + "; }; } && ident";
            std::string held = script;
            for (auto pos = held.find(at); pos != std::string::npos; pos = held.find(at, pos + wait.size()))
                held.replace(pos, at.size(), wait);
            return RootShell().run(held + "; echo done >> " + RootScript::quote(said), prompt);
        }
    };
    asUser([&]() -> int {
        Remover remover = engine();
        const std::string files = homeTrash + "/files", info = homeTrash + "/info";
        const std::string said = dir / "data/said", gate = dir / "data/gate";
        const std::string notes = paths.supportDirectory() + "/Trash notes";
        if (::mkfifo(gate.c_str(), 0600) != 0) return 100;
        // Held open here for the whole run, so that the script never waits to
        // open it and reads an end once this process is gone.
        const platform::Descriptor gateOpen(::open(gate.c_str(), O_RDWR | O_CLOEXEC));
        if (!gateOpen) return 101;
        for (const bool putBack : {true, false}) {
            const int failure = putBack ? 10 : 20;
            ::unlink(said.c_str());
            ::rmdir((said + ".once").c_str());
            auto report = remover.remove({{foo, 1, {daemon}}}, {});
            if (report.records.size() != 2 || !report.failures.empty()) return failure + 1;
            auto runner = std::make_shared<HeldScript>();
            runner->said = said;
            runner->gate = gate;
            struct App {
                pid_t pid = -1;
                void kill() {
                    if (pid <= 0) return;
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                    pid = -1;
                }
                ~App() { kill(); }
            } app;
            app.pid = ::fork();
            if (app.pid < 0) return failure + 2;
            if (app.pid == 0) {
                Remover first = engine(runner);
                if (putBack)
                    first.restore(report.records);
                else
                    first.purge(report.records);
                ::_exit(0);
            }
            if (!waitUntil([&] { return readFile(said) == "held\n"; })) return failure + 3;
            app.kill();
            // The second start, while the script still holds a carrier.
            auto secondsRunner = std::make_shared<RootShell>();
            engine(secondsRunner).settle();
            if (secondsRunner->runs != 0) {
                std::printf("the second start asked root for the script's carrier\n");
                return failure + 4;
            }
            if (::write(gateOpen.get(), "go\n", 3) != 3) return failure + 5;
            if (!waitUntil([&] { return readFile(said) == "held\ngone\ndone\n"; })) return failure + 6;
            // Its shell holds the folder of the notes until it ends, just after
            // its last word: the next start comes once it has.
            const auto scriptEnded = [&] {
                const platform::Descriptor folder(::open(notes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                return !folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0;
            };
            if (!waitUntil(scriptEnded)) return failure + 10;
            // The next start.
            remover.settle();
            if (!entriesBelow(files).empty() || !entriesBelow(info).empty()) {
                for (const auto& name : entriesBelow(files)) std::printf("left: %s\n", name.c_str());
                return failure + 7;
            }
            if (putBack &&
                (readFile(foo.url + "/Contents/Info.plist") != "<plist>com.example.Foo</plist>" ||
                 readFile(daemon.url) != "leftover LaunchDaemons/com.example.Foo.plist"))
                return failure + 8;
            if (!putBack && (exists(foo.url) || exists(daemon.url))) return failure + 9;
        }
        return 0;
    });
}

TEST_F(UserAndRoot, AVolumeThatTurnsReadOnlyBeforeTheScriptIsSaidSoAndLeavesNoEmptyCarrier) {
    auto foo = makeApp("Foo");
    auto daemon = makeLeftover("LaunchDaemons/com.example.Foo.plist");
    const std::string readOnly = "The volume is read-only.";
    asUser([&]() -> int {
        // The whole sandbox is one mount, which turns read-only while the prompt is shown.
        const std::string volume = dir.path();
        if (!asRoot([&] { return bindMount(volume, volume); })) return 100;
        auto writable = [&](bool yes) {
            return asRoot([&] {
                return ::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_BIND | (yes ? 0 : MS_RDONLY), nullptr);
            });
        };
        auto shell = std::make_shared<RootShell>();
        Remover remover = engine(shell);
        const std::string files = homeTrash + "/files", info = homeTrash + "/info";
        int turned = -1; // what turning the volume read-only answered
        auto print = [](const std::vector<RemovalFailure>& failures) {
            for (const auto& failure : failures) std::printf("%s: %s\n", failure.url.c_str(), failure.reason.c_str());
        };

        turned = -1;
        shell->onRun = [&] { turned = writable(false); };
        auto report = remover.remove({{foo, 1, {daemon}}}, {});
        shell->onRun = nullptr;
        print(report.failures);
        if (!report.records.empty() || report.failures != std::vector<RemovalFailure>{{foo.url, readOnly}}) return 1;
        if (turned != 0 || writable(true) != 0) return 101;
        // The next start takes back the carriers the read-only volume kept.
        remover.settle();
        if (!entriesBelow(files).empty() || !entriesBelow(info).empty()) {
            for (const auto& name : entriesBelow(files)) std::printf("left: %s\n", name.c_str());
            return 2;
        }

        report = remover.remove({{foo, 1, {daemon}}}, {});
        if (report.records.size() != 2 || !report.failures.empty()) return 3;
        turned = -1;
        shell->onRun = [&] { turned = writable(false); };
        auto failures = remover.restore(report.records);
        shell->onRun = nullptr;
        print(failures);
        if (failures != std::vector<RemovalFailure>{{daemon.url, readOnly}, {foo.url, readOnly}}) return 4;
        if (turned != 0 || writable(true) != 0) return 102;
        for (const auto& record : report.records)
            if (ownerAndMode(*record.carrier) != "65534 700" || !exists(record.trashed)) return 5;

        turned = -1;
        shell->onRun = [&] { turned = writable(false); };
        failures = remover.purge(report.records);
        shell->onRun = nullptr;
        print(failures);
        if (failures != std::vector<RemovalFailure>{{foo.url, readOnly}}) return 6;
        if (turned != 0 || writable(true) != 0) return 103;
        if (!remover.purge(report.records).empty() || !entriesBelow(files).empty() || !entriesBelow(info).empty())
            return 7;
        return 0;
    });
}

TEST_F(HostileChanges, KillsBetweenAnInfoFileAndItsItemLeaveNoInfoFileWithoutItsItem) {
    auto copy = makeLeftover("Caches/copy.txt");
    auto other = makeLeftover("Caches/other.txt");
    auto engine = remover(shellRunner(), true);
    const std::string files = homeTrash + "/files", info = homeTrash + "/info";

    // Cut while a copy goes to the Trash (as the duplicates remover moves it):
    // its info file is written, the item has not moved.
    ASSERT_TRUE(killedAtCall({SYS_renameat2}, [&] { engine.trash(copy.url); }));
    ASSERT_EQ(entriesBelow(info), std::vector<std::string>{"copy.txt.trashinfo"});
    ASSERT_TRUE(entriesBelow(files).empty());
    engine.settle(); // the next start
    EXPECT_TRUE(entriesBelow(info).empty());
    EXPECT_EQ(readFile(copy.url), "leftover Caches/copy.txt");

    // Cut while deleting for good: the item is gone, its info file not yet.
    auto moved = engine.trash(other.url);
    ASSERT_TRUE(moved);
    const RemovalRecord record{other.url, moved->location, 1, std::nullopt, moved->identity, std::nullopt};
    ASSERT_TRUE(killedAtCall({SYS_unlink}, [&] { engine.purge({record}); }));
    ASSERT_TRUE(entriesBelow(files).empty());
    ASSERT_EQ(entriesBelow(info), std::vector<std::string>{"other.txt.trashinfo"});
    // The next action settles it before anything else.
    EXPECT_TRUE(engine.restore({}).empty());
    EXPECT_TRUE(entriesBelow(info).empty());

    // An item of someone else's caught halfway (its info file only) is not ours to settle.
    writeFile(info + "/theirs.trashinfo", "[Trash Info]\nPath=/elsewhere/theirs\nDeletionDate=2024-01-01T00:00:00\n");
    engine.settle();
    EXPECT_EQ(entriesBelow(info), std::vector<std::string>{"theirs.trashinfo"});
}

TEST_F(HostileChanges, AKillBetweenMakingAnInfoFileAndWritingItLeavesNoEmptyInfoFileAfterSettling) {
    auto copy = makeLeftover("Caches/copy.txt");
    auto engine = remover(shellRunner(), true);
    const std::string files = homeTrash + "/files", info = homeTrash + "/info";
    const auto origin = platform::resolvedPath(copy.url);
    ASSERT_TRUE(origin);
    // The info file's one write is told from the note's by its length.
    const std::size_t infoLength = platform::Trash::infoText({homeTrash, std::nullopt, true}, *origin).size();
    ASSERT_NE(infoLength, std::string("item").size() + homeTrash.size() + origin->size() + 3);
    const auto cut = [&](const std::string& item) {
        return killedAtCallWith(SYS_write, 2, infoLength, [&] { engine.trash(item); });
    };

    // Cut twice: the second move steps around the first one's empty info file.
    ASSERT_TRUE(cut(copy.url));
    ASSERT_TRUE(cut(copy.url));
    ASSERT_EQ(entriesBelow(info), (std::vector<std::string>{"copy.txt.2.trashinfo", "copy.txt.trashinfo"}));
    ASSERT_EQ(readFile(info + "/copy.txt.trashinfo") + readFile(info + "/copy.txt.2.trashinfo"), "");
    ASSERT_TRUE(entriesBelow(files).empty());
    // Empty info files of someone else's: another name, and one whose entry is there.
    writeFile(info + "/other.txt.trashinfo", "");
    writeFile(info + "/copy.txt.3.trashinfo", "");
    writeFile(files + "/copy.txt.3", "theirs");

    engine.settle(); // the next start
    EXPECT_EQ(entriesBelow(info), (std::vector<std::string>{"copy.txt.3.trashinfo", "other.txt.trashinfo"}));
    // The item itself never left, and its next move takes its own name.
    EXPECT_EQ(readFile(copy.url), "leftover Caches/copy.txt");
    auto moved = engine.trash(copy.url);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->location, files + "/copy.txt");
}

TEST_F(HostileChanges, AVolumeThatTurnedReadOnlyBeforeItsTrashExistedIsSaidToBeReadOnly) {
    auto copy = makeLeftover("Caches/copy.txt");
    std::string output;
    const int status = runInPrivateMounts(
        [&]() -> int {
            // The sandbox, its home trash not made yet, turns read-only.
            const std::string volume = dir.path();
            if (!bindReadOnly(volume)) return 100;
            if (exists(homeTrash)) return 101;
            auto moved = remover(shellRunner(), true).trash(copy.url);
            if (moved) return 1;
            std::printf("%s\n", moved.error().description.c_str());
            return moved.error().description == "The volume is read-only." ? 0 : 2;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(exists(copy.url));
}

TEST_F(HostileChanges, ARemovalKilledAtThePromptLeavesNoEmptyCarrierAfterTheNextStart) {
    auto foo = makeApp("Foo");
    auto prefs = makeLeftover("Preferences/com.example.Foo.plist");
    protectedPaths = {foo.url, paths.userLibrary() + "/Preferences"};
    // The prompt is shown, the carriers wait in the Trash with their info files: the power goes.
    struct DyingPrompt final : PrivilegedRunner {
        std::optional<PrivilegeError> run(const std::string&, const std::string&) const override { ::_exit(0); }
    };
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        remover(std::make_shared<DyingPrompt>(), true).remove({{foo, 1, {prefs}}}, {});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the prompt was never shown";
    ASSERT_EQ(entriesBelow(homeTrash + "/files").size(), 2u);
    remover(shellRunner(), true).settle();
    EXPECT_TRUE(entriesBelow(homeTrash + "/files").empty());
    EXPECT_TRUE(entriesBelow(homeTrash + "/info").empty());
    EXPECT_TRUE(exists(foo.url) && exists(prefs.url));
}

// Two of our processes meet on the Trash: one start settles what a killed
// move left while another process moves an item of the same name from
// another folder, held between making its info file and writing it. That
// empty info file is the other process's, never the killed move's.
TEST_F(HostileChanges, SettlingLeavesAnInfoFileAnotherProcessHasJustMadeUnderAKilledMovesName) {
    auto copy = makeLeftover("Caches/copy.txt");
    auto second = makeLeftover("Logs/copy.txt");
    auto engine = remover(shellRunner(), true);
    const std::string files = homeTrash + "/files", info = homeTrash + "/info";
    // The killed move: its info file written and its note left, the item still in place.
    ASSERT_TRUE(killedAtCall({SYS_renameat2}, [&] { engine.trash(copy.url); }));
    ASSERT_EQ(entriesBelow(info), std::vector<std::string>{"copy.txt.trashinfo"});
    const auto origin = platform::resolvedPath(second.url);
    ASSERT_TRUE(origin);
    const std::size_t infoLength = platform::Trash::infoText({homeTrash, std::nullopt, true}, *origin).size();
    ASSERT_NE(infoLength, std::string("item").size() + homeTrash.size() + origin->size() + 3);

    HeldAtCall mover(SYS_write, 2, infoLength, 0, [&] {
        if (!engine.trash(second.url)) ::_exit(3);
    });
    ASSERT_TRUE(mover.held());
    ASSERT_EQ(readFile(info + "/copy.txt.2.trashinfo"), "");
    engine.settle(); // a start meanwhile
    ASSERT_TRUE(mover.finish());
    EXPECT_EQ(platform::Trash::originOf(files + "/copy.txt.2"), *origin);

    engine.settle(); // the next start: only what the killed move left goes
    EXPECT_EQ(entriesBelow(info), std::vector<std::string>{"copy.txt.2.trashinfo"});
    EXPECT_EQ(platform::Trash::originOf(files + "/copy.txt.2"), *origin);
    EXPECT_EQ(readFile(copy.url), "leftover Caches/copy.txt");
}

// The same while the other process moves a folder of the user's named like a
// carrier that a removal killed at its prompt left in the Trash.
TEST_F(HostileChanges, SettlingLeavesAnInfoFileAnotherProcessHasJustMadeUnderAKilledCarriersName) {
    auto foo = makeApp("Foo");
    protectedPaths = {foo.url};
    struct DyingPrompt final : PrivilegedRunner {
        std::optional<PrivilegeError> run(const std::string&, const std::string&) const override { ::_exit(0); }
    };
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        remover(std::make_shared<DyingPrompt>(), true).remove({{foo, 1, {}}}, {});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the prompt was never shown";
    const std::string files = homeTrash + "/files", info = homeTrash + "/info";
    const std::string carrier = "Foo (from Brightnook)";
    ASSERT_EQ(entriesBelow(files), std::vector<std::string>{carrier});

    const std::string folder = dir / ("elsewhere/" + carrier);
    writeFile(folder + "/notes.txt", "the user's");
    const auto origin = platform::resolvedPath(folder);
    ASSERT_TRUE(origin);
    const std::size_t infoLength = platform::Trash::infoText({homeTrash, std::nullopt, true}, *origin).size();
    auto engine = remover(shellRunner(), true);
    HeldAtCall mover(SYS_write, 2, infoLength, 0, [&] {
        if (!engine.trash(folder)) ::_exit(3);
    });
    ASSERT_TRUE(mover.held());
    ASSERT_EQ(readFile(info + "/" + carrier + ".2.trashinfo"), "");
    engine.settle(); // a start meanwhile
    ASSERT_TRUE(mover.finish());
    EXPECT_EQ(platform::Trash::originOf(files + "/" + carrier + ".2"), *origin);

    engine.settle(); // the next start: the empty carrier goes, the user's folder stays
    EXPECT_EQ(entriesBelow(files), std::vector<std::string>{carrier + ".2"});
    EXPECT_EQ(entriesBelow(info), std::vector<std::string>{carrier + ".2.trashinfo"});
    EXPECT_EQ(platform::Trash::originOf(files + "/" + carrier + ".2"), *origin);
    EXPECT_EQ(readFile(files + "/" + carrier + ".2/notes.txt"), "the user's");
    EXPECT_TRUE(exists(foo.url));
}

// A start read the notes and opened a killed move's note, and is held before
// it takes it; meanwhile another start settles that note and removes it, and
// the same item sets out for the Trash again. The late start acts on nothing
// that is no longer the note it opened.
TEST_F(HostileChanges, SettlingActsOnlyOnANoteThatIsStillThereAsItActs) {
    auto copy = makeLeftover("Caches/copy.txt");
    auto engine = remover(shellRunner(), true);
    const std::string files = homeTrash + "/files", info = homeTrash + "/info";
    const auto origin = platform::resolvedPath(copy.url);
    ASSERT_TRUE(origin);
    ASSERT_TRUE(killedAtCall({SYS_renameat2}, [&] { engine.trash(copy.url); }));
    ASSERT_EQ(entriesBelow(info), std::vector<std::string>{"copy.txt.trashinfo"});

    // The first try of the note's lock only asks whether its process lives;
    // the second takes it to settle it.
    HeldAtCall late(SYS_flock, 1, LOCK_EX | LOCK_NB, 1, [&] { engine.settleNotes(); });
    ASSERT_TRUE(late.held());
    engine.settleNotes();
    ASSERT_TRUE(entriesBelow(info).empty());
    HeldAtCall mover(SYS_renameat2, 4, RENAME_NOREPLACE, 0, [&] {
        if (!engine.trash(copy.url)) ::_exit(3);
    });
    ASSERT_TRUE(mover.held()); // its info file written, the item about to move
    ASSERT_EQ(entriesBelow(info), std::vector<std::string>{"copy.txt.trashinfo"});
    ASSERT_TRUE(late.finish());
    ASSERT_TRUE(mover.finish());

    EXPECT_EQ(entriesBelow(files), std::vector<std::string>{"copy.txt"});
    EXPECT_EQ(platform::Trash::originOf(files + "/copy.txt"), *origin);
    engine.settle();
    EXPECT_EQ(entriesBelow(info), std::vector<std::string>{"copy.txt.trashinfo"});
}

// A clean keeps the folder of its notes from its first move to its end, as
// Undo and delete for good do, and takes it away once done.
TEST_F(HostileChanges, ACleanKeepsTheFolderOfItsNotesForTheWholeAction) {
    auto foo = makeApp("Foo");
    std::vector<Leftover> leftovers;
    for (const char* name : {"Caches/a.txt", "Caches/b.txt", "Logs/c.txt"}) leftovers.push_back(makeLeftover(name));
    const std::string notes = paths.supportDirectory() + "/Trash notes";
    std::vector<std::uint64_t> seen; // the folder's inode at each step, 0 when it is not there
    auto report = remover(shellRunner(), true).remove({{foo, 1, leftovers}}, [&](const RemovalEvent&) {
        struct stat st {};
        seen.push_back(::lstat(notes.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0);
    });
    ASSERT_EQ(report.records.size(), 4u);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.front(), 0u);
    EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_FALSE(exists(notes));
}

// While other processes start again and again, each taking the folder of the
// notes away once it is empty, a move keeps trying to make its note.
TEST_F(HostileChanges, AMoveKeepsItsNoteWhileOthersTakeTheFolderOfNotesAway) {
    auto copy = makeLeftover("Caches/copy.txt");
    auto engine = remover(shellRunner(), true);
    const std::string notes = paths.supportDirectory() + "/Trash notes";
    // Held each time it is about to make its note in the folder it made.
    HeldAtCall mover(SYS_openat, 2, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0, [&] {
        if (!engine.trash(copy.url)) ::_exit(3);
    });
    ASSERT_TRUE(mover.held());
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(::rmdir(notes.c_str()), 0); // another process's tidying
        ASSERT_TRUE(mover.next()) << "no note made after the folder went " << round << " times";
    }
    ASSERT_TRUE(mover.finish());
    const auto origin = platform::resolvedPath(copy.url.substr(0, copy.url.rfind('/')));
    ASSERT_TRUE(origin);
    EXPECT_EQ(platform::Trash::originOf(homeTrash + "/files/copy.txt"), *origin + "/copy.txt");
}

// A cut inside the script's making of a volume's trash, before or after it
// gave its temporary folder to the user, kills the app too: the next start
// clears that folder through its prompt, and asks nothing when none is left.
TEST_F(HostileChanges, ACutWhileTheScriptMakesAVolumesTrashLeavesNothingAtItsTopAfterTheNextStart) {
    std::string output;
    int status = runInPrivateMounts(
        [&]() -> int {
            ::chmod(dir.path().c_str(), 0755);
            const std::string volume = dir / "volume", home = dir / "home";
            makeFolders(volume);
            makeFolders(home);
            if (!mountTmpfs(volume) || !mountTmpfs(home)) return 100;
            if (::chown(home.c_str(), 65534, 65534) != 0) return 101;
            SystemPaths layout = SystemPaths::sandbox(dir.path());
            layout.applicationRoots = {volume + "/Applications"};
            layout.home = home;
            layout.trashOverride.reset();
            paths = layout;
            auto foo = makeApp("Foo"); // root's, in a folder only root may write
            homeTrash = home + "/.local/share/Trash";
            if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) return 102;
            RemoverEnvironment environment;
            environment.homeTrash = homeTrash;
            environment.launchControl = launchControl;

            struct CutScript final : PrivilegedRunner {
                std::string before; // the script is killed right before this
                std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
                    std::string cut = script;
                    const auto at = cut.find(before);
                    if (at == std::string::npos) ::_exit(2);
                    cut.insert(at, "/bin/kill -KILL $$ && ");
                    RootShell().run(cut, prompt);
                    ::_exit(0); // and the app with it
                }
            };
            const struct {
                const char* before;
                const char* owner;
            } cuts[] = {{"/bin/chown -h \"$2\" -- \"$_m\"", "0 700"}, {"rn \"$_m\" \"$1\"", "65534 700"}};
            int failure = 0;
            for (const auto& cut : cuts) {
                failure += 10;
                pid_t pid = ::fork();
                if (pid < 0) return failure + 1;
                if (pid == 0) {
                    auto runner = std::make_shared<CutScript>();
                    runner->before = cut.before;
                    Remover(paths, runner, environment).remove({{foo, 1, {}}}, {});
                    ::_exit(1);
                }
                int childStatus = 0;
                if (::waitpid(pid, &childStatus, 0) != pid || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
                    return failure + 2;
                const auto left = entriesBelow(volume);
                if (left.size() != 2 || !left[0].starts_with(".Trash-65534.") || left[0].size() != 19 ||
                    ownerAndMode(volume + "/" + left[0]) != cut.owner) {
                    for (const auto& name : left) std::printf("left %s\n", name.c_str());
                    return failure + 3;
                }
                auto shell = std::make_shared<RootShell>();
                Remover(paths, shell, environment).settle(); // the next start
                if (entriesBelow(volume) != std::vector<std::string>{"Applications"}) return failure + 4;
                if (shell->runs != 1 || !exists(foo.url + "/Contents/Info.plist")) return failure + 5;
                Remover(paths, shell, environment).settle();
                if (shell->runs != 1) return failure + 6;
            }
            return 0;
        },
        &output);
    BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
    EXPECT_EQ(status, 0) << output;
}

namespace {

// Two apps of root's on a volume whose top only root may write, and the home
// on another: the one administrator script of their removal makes the
// volume's trash, with their carriers' info files, itself.
struct ScriptMadeTrash {
    std::string volume, home, trash;
    InstalledApp foo, barley; // names of different lengths, so that their info files are told apart
    RemoverEnvironment environment;

    std::string carrier(const InstalledApp& app) const { return trash + "/files/" + app.name + " (from Brightnook)"; }
    std::string infoFile(const InstalledApp& app) const {
        return trash + "/info/" + app.name + " (from Brightnook).trashinfo";
    }
    // The length of the one write of the info file of `app`'s carrier.
    std::size_t infoLength(const InstalledApp& app) const {
        return platform::Trash::infoText({trash, volume, false},
                                         volume + "/Applications/" + app.name + " (from Brightnook)")
            .size();
    }
};

} // namespace

class ScriptMadeTrashes : public HostileChanges {
protected:
    // Runs `body` as uid 65534 (root kept as the saved user id) in a child
    // with that layout; fails the test with the body's code.
    void run(const std::function<int(ScriptMadeTrash&)>& body) {
        std::string output;
        int status = runInPrivateMounts(
            [&]() -> int {
                ::chmod(dir.path().c_str(), 0755);
                ScriptMadeTrash layout;
                layout.volume = dir / "volume";
                layout.home = dir / "home";
                makeFolders(layout.volume);
                makeFolders(layout.home);
                if (!mountTmpfs(layout.volume) || !mountTmpfs(layout.home)) return 100;
                if (::chown(layout.home.c_str(), 65534, 65534) != 0) return 101;
                paths = SystemPaths::sandbox(dir.path());
                paths.applicationRoots = {layout.volume + "/Applications"};
                paths.home = layout.home;
                paths.trashOverride.reset();
                layout.foo = makeApp("Foo");
                layout.barley = makeApp("Barley");
                layout.trash = layout.volume + "/.Trash-65534";
                homeTrash = layout.home + "/.local/share/Trash";
                layout.environment.homeTrash = homeTrash;
                layout.environment.launchControl = launchControl;
                if (layout.infoLength(layout.foo) == layout.infoLength(layout.barley)) return 103;
                if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) return 102;
                return body(layout);
            },
            &output);
        BRIGHTNOOK_SKIP_WITHOUT_PRIVATE_MOUNTS(status);
        EXPECT_EQ(status, 0) << output;
    }

    // Removes both apps, a failing script saying why as the prompt does, and
    // writes to `result` how many moved and each failure's reason.
    void removeBoth(const ScriptMadeTrash& at, const std::string& result) {
        auto runner = std::make_shared<RootShell>(true);
        auto report = Remover(paths, runner, at.environment).remove({{at.foo, 1, {}}, {at.barley, 1, {}}}, {});
        std::string text = std::to_string(report.records.size()) + " moved\n";
        for (const auto& failure : report.failures) text += failure.url + ": " + failure.reason + "\n";
        writeFile(result, text);
    }
};

// The app is killed while its script writes the first carrier's info file
// in the volume's trash it has just made, and another copy starts at once:
// that start leaves the file to the script, which moves both apps into
// their carriers; the next start leaves them there.
TEST_F(ScriptMadeTrashes, ASecondStartLeavesTheInfoFileAScriptIsWritingToIt) {
    run([&](ScriptMadeTrash& at) -> int {
        const std::string said = at.home + "/said";
        struct SaysWhenDone final : PrivilegedRunner {
            std::string said;
            std::optional<PrivilegeError> run(const std::string& script, const std::string& prompt) const override {
                return RootShell().run(script + "; echo done >> " + RootScript::quote(said), prompt);
            }
        };
        auto runner = std::make_shared<SaysWhenDone>();
        runner->said = said;
        HeldAtCall first(SYS_write, 2, at.infoLength(at.foo), 0, [&] {
            Remover(paths, runner, at.environment).remove({{at.foo, 1, {}}, {at.barley, 1, {}}}, {});
            ::_exit(0);
        });
        if (!first.held()) return 1;
        if (!exists(at.infoFile(at.foo)) || !readFile(at.infoFile(at.foo)).empty()) return 2;
        first.killStep();
        auto shell = std::make_shared<RootShell>();
        Remover(paths, shell, at.environment).settle(); // the second start
        if (!exists(at.infoFile(at.foo))) {
            std::printf("the second start took the info file the script was writing\n");
            return 3;
        }
        if (!first.letGo()) return 4;
        if (!waitUntil([&] { return readFile(said) == "done\n"; })) return 5;
        Remover(paths, shell, at.environment).settle(); // the next start
        if (shell->runs != 0) return 6;
        for (const InstalledApp* app : {&at.foo, &at.barley}) {
            const std::string inside = at.carrier(*app) + "/" + app->name + ".app/Contents/Info.plist";
            if (exists(app->url) || readFile(inside) != "<plist>" + app->bundleID + "</plist>" ||
                ownerAndMode(at.carrier(*app)) != "65534 700" ||
                !ownerAndMode(at.infoFile(*app)).starts_with("65534 ") ||
                platform::Trash::originOf(at.carrier(*app)) !=
                    at.volume + "/Applications/" + app->name + " (from Brightnook)") {
                std::printf("%s: not in its carrier\n", app->name.c_str());
                return 7;
            }
        }
        return 0;
    });
}

// A step of the script's making of the trash fails (the info file it is
// writing is taken away meanwhile): both apps stay where they are, and the
// reason the user reads is ours, not a tool's words.
TEST_F(ScriptMadeTrashes, AFailedStepOfMakingTheTrashReadsAsOurOwnSentence) {
    run([&](ScriptMadeTrash& at) -> int {
        const std::string result = at.home + "/result";
        HeldAtCall first(SYS_write, 2, at.infoLength(at.foo), 0, [&] {
            removeBoth(at, result);
            ::_exit(0);
        });
        if (!first.held()) return 1;
        if (asRoot([&] { return ::unlink(at.infoFile(at.foo).c_str()); }) != 0) return 2;
        if (!first.finish()) return 3;
        const std::string reason = "The administrator script failed with status 1.";
        if (readFile(result) !=
            "0 moved\n" + at.foo.url + ": " + reason + "\n" + at.barley.url + ": " + reason + "\n") {
            std::printf("%s", readFile(result).c_str());
            return 4;
        }
        // Nothing was lost, and the next start leaves no carrier behind.
        Remover(paths, std::make_shared<RootShell>(), at.environment).settle();
        for (const InstalledApp* app : {&at.foo, &at.barley})
            if (!exists(app->url + "/Contents/Info.plist") || exists(at.carrier(*app))) return 5;
        return 0;
    });
}

// The user owns the trash the script makes from the moment it has its
// name, and swaps its info/ and files/ for links to folders of root's right
// then: the script makes nothing there, and both apps stay where they are.
TEST_F(ScriptMadeTrashes, NothingIsMadeOutsideTheTrashWhenTheUserSwapsItsFoldersForLinks) {
    run([&](ScriptMadeTrash& at) -> int {
        const std::string result = at.home + "/result";
        const std::string system = dir / "system";
        if (!asRoot([&] { return ::mkdir(system.c_str(), 0755) == 0; })) return 100;
        // Held as the temporary trash, the user's already, is about to take its name.
        HeldAtCall first(SYS_renameat2, 4, RENAME_NOREPLACE, 0, [&] {
            removeBoth(at, result);
            ::_exit(0);
        });
        if (!first.held()) return 1;
        std::string made;
        for (const auto& name : entriesBelow(at.volume))
            if (name.starts_with(".Trash-65534.")) made = at.volume + "/" + name;
        if (made.empty()) return 2;
        for (const std::string folder : {"/info", "/files"})
            if (::rename((made + folder).c_str(), (made + folder + ".real").c_str()) != 0 ||
                ::symlink(system.c_str(), (made + folder).c_str()) != 0)
                return 3;
        if (!first.finish()) return 4;
        for (const auto& name : entriesBelow(system)) std::printf("made outside: %s\n", name.c_str());
        if (!entriesBelow(system).empty()) return 5;
        const std::string reason = "The administrator script failed with status 1.";
        if (readFile(result) !=
            "0 moved\n" + at.foo.url + ": " + reason + "\n" + at.barley.url + ": " + reason + "\n") {
            std::printf("%s", readFile(result).c_str());
            return 6;
        }
        for (const InstalledApp* app : {&at.foo, &at.barley})
            if (!exists(app->url + "/Contents/Info.plist")) return 7;
        return 0;
    });
}

/*
 * Starts a helper program that mounts a FUSE file system at a folder, waits until the mount shows
 * up, and later stops the helper and detaches the mount. The constructor spawns the helper with
 * stdin and stdout on /dev/null and every signal set to its default. It then polls statfs until
 * the mount appears; an early helper exit or a timeout fills problem_ and leaves mounted_ false.
 * helper_ holds the child's pid while it runs and -1 otherwise, and both release and unmount check
 * it first. The destructor calls unmount, so the mount goes away with the object.
 */
#include "StallingFuse.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "core/platform/Process.h"

// Declared here so posix_spawn hands the test's own environment to the helper.
extern char** environ;

namespace brightnook::test {

namespace {

// Compared with statfs's f_type to tell the FUSE mount apart from the plain folder beneath it.
constexpr long kFuseMagic = 0x65735546;

bool isFuseMount(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == kFuseMagic;
}

// Polls every 20 ms until the child is reaped or the limit passes; ECHILD counts as exited, since
// there is no child left to wait for.
bool exitedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

std::string StallingFuse::helperPath() { return std::string(BRIGHTNOOK_FIXTURE_DIR) + "/brightnook-stalling-fuse"; }

bool StallingFuse::available() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }

StallingFuse::StallingFuse(std::string mountPoint, bool stallRoot)
    : StallingFuse(std::move(mountPoint), stallRoot ? Layout::stalledRoot : Layout::usual) {}

StallingFuse::StallingFuse(std::string mountPoint, Layout layout) : mountPoint_(std::move(mountPoint)) {
    if (!available()) {
        problem_ = "no /dev/fuse";
        return;
    }
    const std::string helper = helperPath();
    if (::access(helper.c_str(), X_OK) != 0) {
        problem_ = "missing helper " + helper;
        return;
    }
    std::vector<std::string> args{helper, mountPoint_};
    if (layout == Layout::stalledRoot) args.emplace_back("--stall-root");
    if (layout == Layout::heldLinks) args.emplace_back("--held-links");
    // argv points into the strings of args, so args must outlive the spawn; the list ends with
    // nullptr as exec requires.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // Resets every signal in the child to its default, so a signal the test process ignores
    // (SIGTERM, say) still ends the helper.
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(&helper_, helper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        helper_ = -1;
        problem_ = "cannot start " + helper;
        return;
    }
    // The mount appears asynchronously, so this polls every 20 ms for up to 10 seconds; a helper
    // that exits before the mount shows up has failed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (isFuseMount(mountPoint_)) {
            mounted_ = true;
            return;
        }
        int status = 0;
        if (::waitpid(helper_, &status, WNOHANG) == helper_) {
            helper_ = -1;
            problem_ = "the FUSE helper could not mount " + mountPoint_;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // unmount kills the helper that is still running and detaches whatever it half made.
    problem_ = "the FUSE helper did not mount in time";
    unmount();
}

StallingFuse::~StallingFuse() { unmount(); }

void StallingFuse::release() {
    if (helper_ > 0) ::kill(helper_, SIGUSR1);
}

void StallingFuse::unmount() {
    if (helper_ > 0) {
        // Told to end, the helper lets its blocked listings fail and unmounts.
        ::kill(helper_, SIGTERM);
        // Five seconds of grace after SIGTERM, then SIGKILL and a second wait to reap the child.
        if (!exitedWithin(helper_, std::chrono::seconds(5))) {
            ::kill(helper_, SIGKILL);
            exitedWithin(helper_, std::chrono::seconds(5));
        }
        helper_ = -1;
    }
    // Whatever is left (a helper that died hard leaves a dead mount) goes now.
    // statfs cannot tell a dead mount (it answers ENOTCONN), so detach
    // regardless; on a plain folder that merely fails.
    if (::umount2(mountPoint_.c_str(), MNT_DETACH) != 0 && errno == EPERM) {
        const std::string fusermount = findTool("fusermount3");
        if (!fusermount.empty()) platform::runProcess(fusermount, {"-u", "-z", mountPoint_});
    }
    mounted_ = false;
}

} // namespace brightnook::test

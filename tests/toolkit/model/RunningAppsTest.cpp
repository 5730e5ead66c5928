#include "app/toolkit/model/RunningApps.h"
#include "core/inventory/InstalledApp.h"
#include "tests/support/Polling.h"
#include "tests/support/TestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace brightnook {
namespace {

// A fake application bundle whose executable is a copy of a system program.
InstalledApp bundleWith(const std::string& folder, const std::string& name, const std::string& program) {
    InstalledApp app;
    app.url = folder + "/" + name + ".app";
    app.name = name;
    app.bundleID = "com.example." + name;
    app.executableName = name;
    test::makeFolders(app.url + "/Contents/MacOS");
    std::filesystem::copy_file(program, *app.executableURL());
    return app;
}

// The children a test started; whichever way the test ends, those it did not
// reap itself are killed and reaped, so none outlives the test (a survivor
// would hold the test runner's output pipe open).
class Children final {
public:
    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts `executable` and waits until the new image is in place, so
    // /proc shows the bundle's executable; -1 when it could not start. With
    // `holdingTerm` it starts with SIGTERM blocked: a polite quit stays
    // pending and never ends it, and the copy forks nothing that could be
    // taken for another copy of the app.
    pid_t launch(const std::string& executable, std::vector<std::string> arguments, bool holdingTerm = false) {
        std::vector<char*> argv;
        arguments.insert(arguments.begin(), executable);
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        if (holdingTerm) {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGTERM);
            ::posix_spawnattr_setsigmask(&attributes, &blocked);
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv.data(), environ);
        ::posix_spawnattr_destroy(&attributes);
        if (error != 0) return -1;
        pids_.push_back(pid);
        test::waitUntil([&] {
            std::error_code error;
            return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable;
        });
        return pid;
    }

    // Waits for `pid` to end and hands back its wait status; the guard lets it go.
    int reap(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
        return status;
    }

private:
    std::vector<pid_t> pids_;
};

std::vector<InstalledApp> quitAndWait(const std::vector<InstalledApp>& apps, int rounds, int intervalMs) {
    QObject context;
    QEventLoop loop;
    std::optional<std::vector<InstalledApp>> result;
    RunningApps::quit(
        apps, &context,
        [&](std::vector<InstalledApp> still) {
            result = std::move(still);
            loop.quit();
        },
        rounds, intervalMs);
    if (!result) {
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result.value_or(std::vector<InstalledApp>{});
}

TEST(RunningApps, PoliteQuitReachesOnlyTheCopyRunningFromTheBundle) {
    test::TempDir temp;
    const InstalledApp running = bundleWith(temp.path(), "Sleeper", "/bin/sleep");
    const InstalledApp twin = bundleWith(temp / "Elsewhere", "Sleeper", "/bin/sleep"); // same app, other folder
    Children children;
    const pid_t pid = children.launch(*running.executableURL(), {"30"});
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(RunningApps::isRunning(running.url));
    EXPECT_TRUE(RunningApps::isRunning(running.url + "/")); // compared as real paths
    EXPECT_TRUE(RunningApps::isRunning(temp / "./Elsewhere/../Sleeper.app"));
    EXPECT_FALSE(RunningApps::isRunning(twin.url));
    EXPECT_FALSE(RunningApps::isRunning(temp / "Missing.app"));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(quitAndWait({twin, running}, 40, 250).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const int status = children.reap(pid);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(RunningApps::isRunning(running.url));
}

TEST(RunningApps, AnAppThatStaysIsHandedBackAndNeverKilled) {
    test::TempDir temp;
    const InstalledApp stubborn = bundleWith(temp.path(), "Stubborn", "/bin/sleep");
    // Two copies that hold SIGTERM back from the start.
    Children children;
    const pid_t first = children.launch(*stubborn.executableURL(), {"600"}, true);
    const pid_t second = children.launch(*stubborn.executableURL(), {"600"}, true);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    const auto still = quitAndWait({stubborn}, 3, 20);
    ASSERT_EQ(still.size(), 2u); // once per running copy
    EXPECT_EQ(still[0].url, stubborn.url);
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "still alive";
}

TEST(RunningApps, NothingRunningMeansNothingToWaitFor) {
    test::TempDir temp;
    const InstalledApp idle = bundleWith(temp.path(), "Idle", "/bin/sleep");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(quitAndWait({idle}, 40, 250).empty());
    EXPECT_TRUE(quitAndWait({}, 40, 250).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

} // namespace
} // namespace brightnook

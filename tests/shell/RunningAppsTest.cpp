/*
 * Checks that RunningApps finds a running app by the real path of its bundle's executable, and
 * that its polite quit terminates only those processes. Any app whose processes outlast the
 * polling rounds is reported back, once per process still running. Helpers build fake bundles from
 * copies of system programs and spawn them with posix_spawn. quitAndWait then drives the
 * asynchronous quit through a Qt event loop until its callback delivers the apps still running.
 */
#include "app/shell/RunningApps.h"
#include "core/inventory/InstalledApp.h"
#include "tests/support/TestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawn so children inherit the test's environment.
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
    // The bundle's executable path must not exist yet, or copy_file fails.
    std::filesystem::copy_file(program, *app.executableURL());
    return app;
}

pid_t launch(const std::string& executable, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // argv[0] is the executable path itself.
    arguments.insert(arguments.begin(), executable);
    // The pointers stay valid because arguments is a local copy that outlives the spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns -1 if spawning fails, which callers catch by asserting the pid is above 0.
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Wait until the new image is in place, so /proc shows the bundle's executable.
    for (int i = 0; i < 200; ++i) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
}

std::vector<InstalledApp> quitAndWait(const std::vector<InstalledApp>& apps, int rounds, int intervalMs) {
    QObject context;
    QEventLoop loop;
    std::optional<std::vector<InstalledApp>> result;
    // The callback may fire before quit returns, so the loop only runs if no result has arrived
    // yet.
    RunningApps::quit(apps, &context, [&](std::vector<InstalledApp> still) {
        result = std::move(still);
        loop.quit();
    }, rounds, intervalMs);
    if (!result) {
        // Caps the wait at 30 s. If the callback never fires, an empty list is returned.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result.value_or(std::vector<InstalledApp>{});
}

TEST(RunningApps, PoliteQuitReachesOnlyTheCopyRunningFromTheBundle) {
    test::TempDir temp;
    const InstalledApp running = bundleWith(temp.path(), "Sleeper", "/bin/sleep");
    // Same name and program in another folder, which must not be taken for the running copy.
    const InstalledApp twin = bundleWith(temp / "Elsewhere", "Sleeper", "/bin/sleep");  // same app, other folder
    const pid_t pid = launch(*running.executableURL(), {"30"});
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(RunningApps::isRunning(running.url));
    EXPECT_TRUE(RunningApps::isRunning(running.url + "/"));  // compared as real paths
    // "./" and ".." resolve back to the running bundle's path.
    EXPECT_TRUE(RunningApps::isRunning(temp / "./Elsewhere/../Sleeper.app"));
    EXPECT_FALSE(RunningApps::isRunning(twin.url));
    EXPECT_FALSE(RunningApps::isRunning(temp / "Missing.app"));

    const auto start = std::chrono::steady_clock::now();
    // Forty rounds of 250 ms would take 10 s, so finishing within 2 s shows quit stops polling
    // once the process is gone.
    EXPECT_TRUE(quitAndWait({twin, running}, 40, 250).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Death by SIGTERM, not SIGKILL, shows the quit was polite.
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(RunningApps::isRunning(running.url));
}

TEST(RunningApps, AnAppThatStaysIsHandedBackAndNeverKilled) {
    test::TempDir temp;
    const InstalledApp stubborn = bundleWith(temp.path(), "Stubborn", "/bin/sh");
    // The shell ignores TERM, so a polite quit can never end it.
    const pid_t first = launch(*stubborn.executableURL(), {"-c", "trap '' TERM; while :; do sleep 0.05; done"});
    const pid_t second = launch(*stubborn.executableURL(), {"-c", "trap '' TERM; while :; do sleep 0.05; done"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the traps be set

    const auto still = quitAndWait({stubborn}, 3, 20);
    // The app is reported once for each of the two running processes.
    ASSERT_EQ(still.size(), 2u);  // once per running copy
    EXPECT_EQ(still[0].url, stubborn.url);
    int status = 0;
    // With WNOHANG, 0 means the child is still alive, which proves no kill was sent.
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "still alive";

    // The test cleans up the stubborn processes itself.
    for (pid_t pid : {first, second}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

TEST(RunningApps, NothingRunningMeansNothingToWaitFor) {
    test::TempDir temp;
    const InstalledApp idle = bundleWith(temp.path(), "Idle", "/bin/sleep");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(quitAndWait({idle}, 40, 250).empty());
    EXPECT_TRUE(quitAndWait({}, 40, 250).empty());
    // Finishing within 200 ms shows no polling rounds were waited out when nothing was running.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

} // namespace
} // namespace brightnook

// Children run under bounds: in a session of their own, in a sandbox where
// the system allows one, and ended at their bound wherever they went.
#include "core/platform/BoundedProcess.h"
#include "tests/support/EscapingProgram.h"
#include "tests/support/Polling.h"
#include "tests/support/StallingFuse.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace brightnook {
namespace {

using test::Road;

// Runs the call on a thread of its own, so that a call that never returns
// fails the test instead of hanging it; joined however the test ends, once
// `release` has let the child go.
class CallOnAThread final {
public:
    CallOnAThread(std::function<platform::BoundedResult()> call, std::function<void()> release)
        : release_(std::move(release)), thread_([this, call = std::move(call)] {
              result_ = call();
              returned_ = true;
          }) {}
    ~CallOnAThread() {
        release_();
        thread_.join();
    }
    CallOnAThread(const CallOnAThread&) = delete;
    CallOnAThread& operator=(const CallOnAThread&) = delete;

    bool returned() const { return returned_; }
    const platform::BoundedResult& result() const { return result_; }

private:
    std::function<void()> release_;
    platform::BoundedResult result_;
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

// The child runs in a session and a group of its own and has no
// controlling terminal, on either road.
TEST(BoundedProcess, TheChildRunsInASessionOfItsOwn) {
    for (const Road road : {Road::sandbox, Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        if (road == Road::sandbox && !platform::sandboxAvailable()) {
            std::cout << "no sandbox can be made here: only the road without one is tried\n";
            continue;
        }
        platform::ProcessBounds bounds;
        bounds.outputLimit = 1 << 16;
        bounds.milliseconds = 60'000;
        bounds.sandbox.emplace();
        const platform::BoundedResult run =
            platform::runBoundedProcess("/bin/sh", {"-c", "exec cat /proc/self/stat"}, bounds);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.sandboxed, road == Road::sandbox);
        // pid (name) state ppid pgrp session tty_nr
        std::istringstream fields(run.output.substr(run.output.rfind(')') + 2));
        char state = 0;
        long parent = 0, group = 0, session = 0, terminal = -1;
        fields >> state >> parent >> group >> session >> terminal;
        const long pid = std::stol(run.output);
        // In the sandbox its keeper leads the session it starts the child in
        // (pid 1 of the sandbox's own).
        const long leader = road == Road::sandbox ? 1 : pid;
        EXPECT_EQ(group, leader);
        EXPECT_EQ(session, leader);
        EXPECT_EQ(terminal, 0);
    }
}

// A child's end is told alike on either road: its exit status, or the
// signal that ended it.
TEST(BoundedProcess, TheChildsEndIsToldAlikeOnEitherRoad) {
    struct Case {
        const char* script;
        int exitCode;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 1", 1, 0},
        {"exit 4", 4, 0},
        {"kill -SEGV $$", -1, SIGSEGV},
        {"kill -ABRT $$", -1, SIGABRT},
    };
    for (const Road road : {Road::sandbox, Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        if (road == Road::sandbox && !platform::sandboxAvailable()) {
            std::cout << "no sandbox can be made here: only the road without one is tried\n";
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script);
            platform::ProcessBounds bounds;
            bounds.milliseconds = 60'000;
            bounds.sandbox.emplace();
            const platform::BoundedResult run = platform::runBoundedProcess("/bin/sh", {"-c", c.script}, bounds);
            ASSERT_TRUE(run.started);
            EXPECT_FALSE(run.ended);
            EXPECT_EQ(run.sandboxed, road == Road::sandbox);
            EXPECT_EQ(run.exitCode, c.exitCode);
            EXPECT_EQ(run.signal, c.signal);
        }
    }
}

// In the sandbox the child sees the system's folders and its own, read-only,
// the input it is handed, and nothing else of the machine's files, network
// or processes; without one it runs all the same.
TEST(BoundedProcess, TheSandboxShowsTheChildOnlyTheSystemAndItsOwnFolder) {
    test::TempDir temp;
    test::writeFile(temp / "own/script", "");
    test::writeFile(temp / "elsewhere/secret", "of the user's");
    test::writeFile(temp / "input", "handed on");
    const std::string script = temp / "own/script";
    test::writeFile(script,
                    "#!/bin/sh\n"
                    "cat\n"
                    "echo\n"
                    "[ -e '" +
                        (temp / "elsewhere/secret") +
                        "' ] && echo secret-seen\n"
                        "[ -e /etc/passwd ] && echo passwd-seen\n"
                        "touch \"$0.written\" 2>/dev/null && echo own-folder-written\n"
                        "[ -r /usr/bin/env ] && echo system-seen\n"
                        "touch /tmp/scratch && echo tmp-writable\n"
                        "echo processes $(ls /proc | grep -c '^[0-9]')\n"
                        "echo interfaces $(tail -n +3 /proc/net/dev | wc -l)\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const int input = ::open((temp / "input").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{input};
    for (const Road road : {Road::sandbox, Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        if (road == Road::sandbox && !platform::sandboxAvailable()) {
            std::cout << "no sandbox can be made here: only the road without one is tried\n";
            continue;
        }
        ASSERT_EQ(::lseek(input, 0, SEEK_SET), 0);
        ::unlink((script + ".written").c_str());
        platform::ProcessBounds bounds;
        bounds.input = input;
        bounds.outputLimit = 1 << 16;
        bounds.milliseconds = 60'000;
        bounds.environment.emplace(1, "PATH");
        bounds.sandbox.emplace();
        const platform::BoundedResult run = platform::runBoundedProcess(script, {}, bounds);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.sandboxed, road == Road::sandbox);
        const std::string& seen = run.output;
        EXPECT_EQ(seen.rfind("handed on\n", 0), 0u) << seen;
        EXPECT_NE(seen.find("system-seen"), std::string::npos) << seen;
        if (road == Road::sandbox) {
            EXPECT_EQ(seen.find("secret-seen"), std::string::npos) << seen;
            EXPECT_EQ(seen.find("passwd-seen"), std::string::npos) << seen;
            EXPECT_EQ(seen.find("own-folder-written"), std::string::npos) << seen;
            EXPECT_NE(seen.find("tmp-writable"), std::string::npos) << seen;
            // The sandbox's keeper, the shell and what it runs, none of the
            // machine's; the loopback alone.
            const std::size_t processes = seen.find("processes ");
            ASSERT_NE(processes, std::string::npos) << seen;
            EXPECT_LT(std::stoi(seen.substr(processes + 10)), 10) << seen;
            EXPECT_NE(seen.find("interfaces 1\n"), std::string::npos) << seen;
        } else {
            EXPECT_NE(seen.find("secret-seen"), std::string::npos) << seen;
        }
    }
}

// A child that moves itself out of its group, cancels its alarm and ignores
// every signal it may is ended at its bound all the same, on either road,
// and nothing of it is left.
TEST(BoundedProcess, AChildThatLeavesItsGroupIsEndedAtItsBound) {
    test::TempDir temp;
    const std::string standIn = temp / "group";
    ASSERT_TRUE(test::copyEscapingProgram(standIn));
    test::KillNaming leftovers(temp.path());
    for (const Road road : {Road::sandbox, Road::noSandbox}) {
        SCOPED_TRACE(test::nameOf(road));
        test::RoadTaken taken(road);
        if (road == Road::sandbox && !platform::sandboxAvailable()) {
            std::cout << "no sandbox can be made here: only the road without one is tried\n";
            continue;
        }
        constexpr int bound = 1500;
        const auto start = std::chrono::steady_clock::now();
        CallOnAThread call(
            [&] {
                platform::ProcessBounds bounds;
                bounds.outputLimit = 1 << 16;
                bounds.milliseconds = bound;
                bounds.sandbox.emplace();
                return platform::runBoundedProcess(standIn, {}, bounds);
            },
            [&] {
                for (const pid_t pid : test::livingProcessesNaming(temp.path())) ::kill(pid, SIGKILL);
            });
        ASSERT_TRUE(test::waitUntil([&] { return call.returned(); })) << "the call outlasts its bound";
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(call.result().ended);
        EXPECT_GE(took, std::chrono::milliseconds(bound));
        // A busy machine may be slow to start the call, never by many seconds.
        EXPECT_LT(took, std::chrono::milliseconds(bound + platform::endGraceMilliseconds + 10'000));
        EXPECT_TRUE(test::waitUntil([&] { return test::livingProcessesNaming(temp.path()).empty(); }));
    }
}

// A child held up in the kernel past every signal (listing a folder of a
// file system that never answers) lets the call return a short while after
// it is ended; once it can die it is reaped, not left a zombie.
TEST(BoundedProcess, AChildThatCannotDieLetsTheCallReturn) {
    test::TempDir temp;
    test::makeFolders(temp / "mount");
    test::StallingFuse fuse(temp / "mount");
    BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse);
    const std::string pidFile = temp / "pid";
    const std::string script = "echo $$ > '" + pidFile + ".part' && mv '" + pidFile + ".part' '" + pidFile +
        "' && exec ls '" + (temp / "mount/slow") + "'";
    // The child's folder in /proc once it waits for the file system.
    const auto child = [&]() -> std::string {
        const std::string text = test::readFile(pidFile);
        return text.empty() ? std::string() : "/proc/" + text.substr(0, text.find('\n'));
    };
    const auto held = [&] {
        const std::string folder = child();
        return !folder.empty() && test::readFile(folder + "/wchan").find("request_wait_answer") != std::string::npos;
    };
    std::atomic<bool> ending{false};
    CallOnAThread call(
        [&] {
            platform::ProcessBounds bounds;
            bounds.outputLimit = 1 << 16;
            bounds.milliseconds = 600'000;
            bounds.stop = [&] { return ending.load(); };
            return platform::runBoundedProcess("/bin/sh", {"-c", script}, bounds);
        },
        [&] {
            ending = true;
            fuse.unmount();
        });
    if (!test::waitUntil(held)) GTEST_SKIP() << "the child's wait in the kernel cannot be seen here";
    // Ended once it is held, as at a bound.
    const auto ended = std::chrono::steady_clock::now();
    ending = true;
    ASSERT_TRUE(test::waitUntil([&] { return call.returned(); })) << "the call waits for a child that cannot die";
    const auto took = std::chrono::steady_clock::now() - ended;
    EXPECT_TRUE(call.result().ended);
    EXPECT_GE(took, std::chrono::milliseconds(platform::endGraceMilliseconds));
    EXPECT_LT(took, std::chrono::milliseconds(platform::endGraceMilliseconds + 10'000));
    // Still held: the file system has not answered.
    const std::string folder = child();
    EXPECT_TRUE(test::exists(folder));
    fuse.unmount();
    EXPECT_TRUE(test::waitUntil([&] { return !test::exists(folder); })) << "left a zombie";
}

} // namespace
} // namespace brightnook

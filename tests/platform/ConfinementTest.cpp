// A helper that reads files from outside confines itself before it reads one:
// a stand-in confines itself as the helpers do, in a child process of the
// test, and then tries each right a helper gives up.
#include "core/platform/Confinement.h"
#include "tests/support/Polling.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brightnook {
namespace {

// What a stand-in's attempt answers: the right was used, or refused.
constexpr int used = 0;
constexpr int refused = 1;
constexpr int notConfined = 90;

// Read from the stand-in, which starts as a copy of the test process and so
// finds it at the same address in its parent.
volatile std::uint64_t marker = 0x5EC12E7;

struct Ending {
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::chrono::steady_clock::duration took{};
};

// Runs `attempt` in a child that first confines itself as the helpers do,
// with `seconds` as its time limit, and tells how the child ended.
Ending confinedRun(const std::function<int()>& attempt, int seconds = 60,
                   const std::function<void()>& before = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (before) before();
        if (!platform::confineThisProcess(256u << 20, seconds)) ::_exit(notConfined);
        ::_exit(attempt());
    }
    Ending ending;
    if (pid < 0) return ending;
    int status = 0;
    // The child ends on its own; should it not, it is ended here.
    if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(90))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return ending;
    }
    ending.took = std::chrono::steady_clock::now() - start;
    ending.exited = WIFEXITED(status);
    ending.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ending;
}

bool landlockOffered() { return ::syscall(444, nullptr, 0, 1u) >= 1; } // the ABI version, asked

int outcome(bool done) { return done ? used : refused; }

int spawned(const char* program) {
    char* const argv[] = {const_cast<char*>(program), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return refused;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? used : refused;
}

// A process of the test's that waits to be ended: another process to trace.
class Bystander final {
public:
    Bystander() : pid_(::fork()) {
        if (pid_ == 0)
            for (;;) ::pause();
    }
    ~Bystander() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

struct Right {
    const char* what;
    std::function<int()> attempt;
};

void expectRefused(const std::vector<Right>& rights) {
    for (const Right& right : rights) {
        SCOPED_TRACE(right.what);
        const Ending ending = confinedRun(right.attempt);
        EXPECT_TRUE(ending.exited);
        EXPECT_EQ(ending.code, refused);
    }
}

TEST(Confinement, NoNetworkNorAnySocket) {
    expectRefused({
        {"an Internet socket", [] { return outcome(::socket(AF_INET, SOCK_STREAM, 0) >= 0); }},
        {"an Internet datagram socket", [] { return outcome(::socket(AF_INET6, SOCK_DGRAM, 0) >= 0); }},
        {"a local socket", [] { return outcome(::socket(AF_UNIX, SOCK_STREAM, 0) >= 0); }},
        {"a kernel socket", [] { return outcome(::socket(AF_NETLINK, SOCK_RAW, 0) >= 0); }},
        {"a socket pair",
         [] {
             int pair[2];
             return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
         }},
    });
}

TEST(Confinement, NoNewProgramsNorProcessesButThreads) {
    expectRefused({
        {"a new program",
         [] {
             ::execl("/bin/true", "true", static_cast<char*>(nullptr));
             return refused;
         }},
        {"a process by fork",
         [] {
             const pid_t child = ::fork();
             if (child == 0) ::_exit(0);
             return outcome(child > 0 && ::waitpid(child, nullptr, 0) == child);
         }},
        {"a process by spawn", [] { return spawned("/bin/true"); }},
    });
    // A decoder's threads still start.
    const Ending threads = confinedRun([] {
        int ran = 0;
        std::thread thread([&ran] { ran = 1; });
        thread.join();
        return outcome(ran == 1);
    });
    EXPECT_EQ(threads.code, used);
}

// Files read as before; nothing is made, changed or removed. Each attempt
// has a file of its own, kept, and a name of its own, free.
TEST(Confinement, FilesAreReadOnly) {
    test::TempDir temp;
    struct Change {
        const char* what;
        std::function<bool(const char* kept, const char* fresh)> done;
    };
    const Change changes[] = {
        {"a new file", [](const char*, const char* fresh) { return ::open(fresh, O_WRONLY | O_CREAT, 0600) >= 0; }},
        {"a file open for writing", [](const char* kept, const char*) { return ::open(kept, O_WRONLY) >= 0; }},
        {"a file open for reading and writing",
         [](const char* kept, const char*) { return ::open(kept, O_RDWR) >= 0; }},
        {"a file emptied as it opens",
         [](const char* kept, const char*) { return ::open(kept, O_RDONLY | O_TRUNC) >= 0; }},
        {"a new folder", [](const char*, const char* fresh) { return ::mkdir(fresh, 0700) == 0; }},
        {"a symbolic link", [](const char* kept, const char* fresh) { return ::symlink(kept, fresh) == 0; }},
        {"a hard link", [](const char* kept, const char* fresh) { return ::link(kept, fresh) == 0; }},
        {"a renamed file", [](const char* kept, const char* fresh) { return ::rename(kept, fresh) == 0; }},
        {"a file's mode", [](const char* kept, const char*) { return ::chmod(kept, 0777) == 0; }},
        {"a removed file", [](const char* kept, const char*) { return ::unlink(kept) == 0; }},
    };
    int index = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const std::string kept = temp / ("kept-" + std::to_string(index));
        const std::string fresh = temp / ("fresh-" + std::to_string(index++));
        test::writeFile(kept, "kept");
        ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
        const Ending ending = confinedRun([&] { return outcome(change.done(kept.c_str(), fresh.c_str())); });
        EXPECT_EQ(ending.code, refused);
        EXPECT_EQ(test::readFile(kept), "kept");
        struct stat after {};
        EXPECT_EQ(::lstat(kept.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0644u);
        EXPECT_FALSE(test::exists(fresh));
    }
    const std::string kept = temp / "kept-0";
    const Ending reading = confinedRun([&] {
        char buffer[8] = {};
        const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
        return outcome(fd >= 0 && ::read(fd, buffer, sizeof buffer) == 4 && std::string(buffer) == "kept");
    });
    EXPECT_EQ(reading.code, used);
}

TEST(Confinement, NoTracingNorReadingAnotherProcess) {
    Bystander bystander;
    ASSERT_GT(bystander.pid(), 0);
    const pid_t other = bystander.pid();
    std::vector<Right> rights{
        // Seized, not stopped: were it allowed, the test would run on.
        {"tracing its parent", [] { return outcome(::ptrace(PTRACE_SEIZE, ::getppid(), 0, 0) == 0); }},
        {"tracing another process", [other] { return outcome(::ptrace(PTRACE_SEIZE, other, 0, 0) == 0); }},
        {"reading its parent's memory",
         [] {
             std::uint64_t copy = 0;
             iovec local{&copy, sizeof copy};
             iovec remote{const_cast<std::uint64_t*>(&marker), sizeof copy};
             return outcome(::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0) == sizeof copy && copy == marker);
         }},
        {"writing its parent's memory",
         [] {
             std::uint64_t copy = marker;
             iovec local{&copy, sizeof copy};
             iovec remote{const_cast<std::uint64_t*>(&marker), sizeof copy};
             return outcome(::process_vm_writev(::getppid(), &local, 1, &remote, 1, 0) == sizeof copy);
         }},
    };
    // The memory file of a process of the user's is closed to it only where
    // Landlock is offered: the system-call filter cannot tell one file from
    // another.
    if (landlockOffered()) {
        rights.push_back({"reading its parent's memory through its file", [] {
                              std::uint64_t copy = 0;
                              const std::string file = "/proc/" + std::to_string(::getppid()) + "/mem";
                              const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                              const off_t at = off_t(reinterpret_cast<std::uintptr_t>(&marker));
                              return outcome(fd >= 0 && ::pread(fd, &copy, sizeof copy, at) == sizeof copy &&
                                             copy == marker);
                          }});
    }
    expectRefused(rights);
}

// Refuses Landlock's calls with `error`, as a kernel without it, or a
// container's own filter, does.
void withoutLandlock(int error) {
    const std::uint32_t answer = SECCOMP_RET_ERRNO | std::uint32_t(error);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 444, 0, 2), // landlock_create_ruleset
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 446, 1, 0), // landlock_restrict_self
        BPF_STMT(BPF_RET | BPF_K, answer),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(notConfined + 1);
}

// Where Landlock is not offered, the rest of the confinement still holds.
TEST(Confinement, HoldsWhereLandlockIsNotOffered) {
    test::TempDir temp;
    const std::string fresh = temp / "fresh";
    for (const int error : {ENOSYS, EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        for (const auto& attempt : std::vector<std::function<int()>>{
                 [] { return outcome(::socket(AF_INET, SOCK_STREAM, 0) >= 0); },
                 [&] { return outcome(::open(fresh.c_str(), O_WRONLY | O_CREAT, 0600) >= 0); },
                 [] { return outcome(::ptrace(PTRACE_SEIZE, ::getppid(), 0, 0) == 0); },
             }) {
            const Ending ending = confinedRun(attempt, 60, [error] { withoutLandlock(error); });
            EXPECT_EQ(ending.code, refused);
        }
    }
    EXPECT_FALSE(test::exists(fresh));
}

// However its time is spent, the helper ends at its own limit: busy on
// the processor, or waiting.
TEST(Confinement, TheTimeLimitHoldsForProcessorAndWallTime) {
    const Ending busy = confinedRun(
        [] {
            // The wall clock's alarm is held back: only processor time counts here.
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
            for (std::uint64_t spin = 0;; ++spin) marker = spin;
            return used;
        },
        1);
    EXPECT_FALSE(busy.exited);
    EXPECT_TRUE(busy.signal == SIGXCPU || busy.signal == SIGKILL) << busy.signal;
    EXPECT_GE(busy.took, std::chrono::seconds(1));

    const Ending waiting = confinedRun(
        [] {
            for (;;) ::pause();
            return used;
        },
        1);
    EXPECT_FALSE(waiting.exited);
    EXPECT_EQ(waiting.signal, SIGALRM);
    EXPECT_GE(waiting.took, std::chrono::seconds(1));
}

} // namespace
} // namespace brightnook

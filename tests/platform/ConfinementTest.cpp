// A helper that reads files from outside confines itself before it reads one:
// a stand-in confines itself as the helpers do, in a child process of the
// test, and then tries each right a helper gives up.
#include "core/platform/Confinement.h"
#include "tests/support/Polling.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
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
#include <optional>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// The time limits of a confined child: of processor time and of wall time.
struct Times {
    Times(int both) : processor(both), wall(both) {}
    Times(int processor, int wall) : processor(processor), wall(wall) {}
    int processor, wall;
};

// Runs `attempt` in a child that first confines itself as the helpers do,
// with `times` as its time limits and `bytes` as its memory bound, and tells how the child ended.
Ending confinedRun(const std::function<int()>& attempt, Times times = 60, const std::function<void()>& before = nullptr,
                   std::uint64_t bytes = 256u << 20) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (before) before();
        if (!platform::confineThisProcess(bytes, times.processor, times.wall)) ::_exit(notConfined);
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
    // Each bound holds by itself: a second of processor time with a minute
    // of wall time, and a second of wall time with a minute of processor time.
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
        {1, 60});
    EXPECT_FALSE(busy.exited);
    EXPECT_TRUE(busy.signal == SIGXCPU || busy.signal == SIGKILL) << busy.signal;
    EXPECT_GE(busy.took, std::chrono::seconds(1));

    const Ending waiting = confinedRun(
        [] {
            for (;;) ::pause();
            return used;
        },
        {60, 1});
    EXPECT_FALSE(waiting.exited);
    EXPECT_EQ(waiting.signal, SIGALRM);
    EXPECT_GE(waiting.took, std::chrono::seconds(1));
}

// --- what the filter lets through ---------------------------------------------------------

// A call the filter lets through meets, in a stand-in, a filter of the test's
// own installed before the confinement, which answers it with this error
// when its last argument is the mark below: so a call is only ever looked
// at, never made, whatever it is, and an answer other than this error means
// the confinement refused it (the kernel takes the newest filter's answer
// among the errors).
constexpr int letThrough = 4000;
constexpr std::uint32_t probeMark = 0x5EC0DE42;

void answerProbes() {
    constexpr std::uint32_t lastArgument = offsetof(seccomp_data, args) + 5 * sizeof(std::uint64_t);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lastArgument), // its low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, probeMark, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lastArgument + 4), // its high half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | std::uint32_t(letThrough)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(notConfined + 2);
}

// The form a call is made in: this architecture's, the 32-bit one, x32.
enum class Form { native, ia32, x32 };

// Stands for the stand-in's own id in a probe's arguments: known only there.
constexpr long ownId = -0x5E1F;

std::string formName(Form form) { return form == Form::ia32 ? "32-bit " : form == Form::x32 ? "x32 " : ""; }

struct Probe {
    Form form = Form::native;
    long call = 0;
    std::array<long, 5> arguments{};
};

// True when the filter lets the call through.
bool letsThrough(const Probe& probe) {
    if (probe.form == Form::ia32) {
#if defined(__x86_64__)
        long answer = probe.call;
        register long mark asm("r8") = probeMark;
        // The 32-bit entry takes its arguments in ebx, ecx, edx, esi, edi, ebp.
        asm volatile("push %%rbp\n\tmov %%r8d, %%ebp\n\tint $0x80\n\tpop %%rbp"
                     : "+a"(answer), "+r"(mark)
                     : "b"(probe.arguments[0]), "c"(probe.arguments[1]), "d"(probe.arguments[2]),
                       "S"(probe.arguments[3]), "D"(probe.arguments[4])
                     : "memory", "r9", "r10", "r11", "cc");
        return static_cast<int>(answer) == -letThrough;
#else
        return false;
#endif
    }
    const long call = probe.form == Form::x32 ? (probe.call | 0x40000000L) : probe.call;
    std::array<long, 5> a = probe.arguments;
    for (long& argument : a)
        if (argument == ownId) argument = ::getpid();
    const bool through = ::syscall(call, a[0], a[1], a[2], a[3], a[4], long(probeMark)) == -1 && errno == letThrough;
    // The kernel reads six arguments of every call: the mark, left where the
    // last one lies, would make the next call the C library makes a probe.
    ::syscall(SYS_getpid, 0, 0, 0, 0, 0, 0);
    return through;
}

// Which of `probes` a confined stand-in's filter lets through; `before`
// runs in the stand-in before it confines itself. A probe that ends the
// stand-in counts as refused, and the next starts in a new one.
std::vector<bool> probed(const std::vector<Probe>& probes, const std::function<void()>& before = nullptr) {
    std::vector<bool> through(probes.size(), false);
    std::size_t next = 0;
    for (int stand = 0; next < probes.size() && stand < 64; ++stand) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe[1], STDERR_FILENO); // the one descriptor beyond the standard ones kept
            if (before) before();
            answerProbes();
            if (!platform::confineThisProcess(256u << 20, 60, 60)) ::_exit(notConfined);
            for (std::size_t index = next; index < probes.size(); ++index) {
                const char answer = letsThrough(probes[index]) ? 'y' : 'n';
                if (::write(STDERR_FILENO, &answer, 1) != 1) ::_exit(notConfined + 3);
            }
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string answers;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
            if (got > 0)
                answers.append(buffer, std::size_t(got));
            else if (errno != EINTR)
                break;
        }
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the stand-in ended with " << WEXITSTATUS(status) << ": " << answers;
            break;
        }
        for (const char answer : answers)
            if (next < through.size()) through[next++] = answer == 'y';
        ++next; // the probe that ended it, or none
    }
    return through;
}

// The stand-ins: with Landlock as this kernel offers it, and refused as an
// older kernel or a container refuses it.
const std::vector<std::pair<const char*, std::function<void()>>>& landlockCases() {
    static const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"with Landlock as offered", nullptr},
        {"with Landlock refused", [] { withoutLandlock(ENOSYS); }},
    };
    return cases;
}

// The calls a preview makes once confined, as this architecture numbers
// them: some of them pass only with certain arguments.
const std::set<long>& namedCalls() {
    static const std::set<long> calls = [] {
        std::set<long> calls;
        // Reading, and writing its answer.
        calls.insert({SYS_read, SYS_pread64, SYS_readv, SYS_preadv, SYS_preadv2, SYS_write, SYS_writev, SYS_lseek});
        calls.insert({SYS_close, SYS_dup, SYS_dup3, SYS_fstat, SYS_newfstatat, SYS_statx, SYS_fstatfs, SYS_statfs});
        calls.insert({SYS_getdents64, SYS_readlinkat, SYS_faccessat, SYS_faccessat2, SYS_getcwd, SYS_ppoll});
        calls.insert({SYS_pipe2, SYS_eventfd2, SYS_openat, SYS_fcntl, SYS_ioctl});
        // Memory.
        calls.insert({SYS_brk, SYS_munmap, SYS_mprotect, SYS_mremap, SYS_madvise, SYS_mincore, SYS_mmap});
        // Threads, time.
        calls.insert({SYS_clone, SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_set_tid_address, SYS_gettid});
        calls.insert({SYS_getpid, SYS_exit, SYS_exit_group, SYS_sched_yield, SYS_restart_syscall, SYS_nanosleep});
        calls.insert({SYS_clock_nanosleep, SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_getrandom});
        calls.insert({SYS_uname, SYS_sysinfo, SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid, SYS_getrusage});
        calls.insert({SYS_times, SYS_prctl});
        // Signals, limits and processors, of itself.
        calls.insert({SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack, SYS_kill, SYS_tgkill});
        calls.insert({SYS_prlimit64, SYS_sched_getaffinity});
#ifdef SYS_open
        calls.insert({SYS_open, SYS_stat, SYS_lstat, SYS_readlink, SYS_access, SYS_poll, SYS_dup2, SYS_time});
        calls.insert(SYS_getrlimit);
#endif
        return calls;
    }();
    return calls;
}

// Every call number of this architecture up to well past the newest any
// kernel has, in each form it can be made in: what a preview does not make
// is refused, including what a newer kernel adds.
TEST(Confinement, EveryCallAPreviewDoesNotMakeIsRefused) {
    constexpr long beyondTheNewest = 1100;
    std::vector<Form> forms{Form::native};
#if defined(__x86_64__)
    forms.insert(forms.end(), {Form::ia32, Form::x32});
#endif
    std::vector<Probe> probes;
    for (const Form form : forms)
        for (long call = 0; call < beyondTheNewest; ++call) probes.push_back({form, call, {}});
    for (const auto& [what, before] : landlockCases()) {
        SCOPED_TRACE(what);
        const std::vector<bool> through = probed(probes, before);
        std::vector<std::string> wrongly;
        for (std::size_t index = 0; index < probes.size(); ++index) {
            const Probe& probe = probes[index];
            if (through[index] && (probe.form != Form::native || !namedCalls().count(probe.call)))
                wrongly.push_back(formName(probe.form) + std::to_string(probe.call));
        }
        EXPECT_TRUE(wrongly.empty()) << ::testing::PrintToString(wrongly);
        // The probes see what passes: reading does.
        EXPECT_TRUE(through[SYS_read]);
    }
}

// The calls a preview makes, made with arguments that would reach beyond
// it, are refused; made as it makes them, they pass.
TEST(Confinement, CallsThatCouldReachBeyondPassOnlyForItself) {
    const long other = ::getppid(); // any process but the stand-in
    struct Case {
        const char* what;
        long call;
        std::array<long, 5> arguments;
        bool passes;
    };
    const Case cases[] = {
        {"a signal to itself", SYS_kill, {ownId, SIGUSR1}, true},
        {"a signal to another process", SYS_kill, {other, SIGTERM}, false},
        {"a signal to its group", SYS_kill, {0, SIGTERM}, false},
        {"a signal to every process", SYS_kill, {-1, SIGTERM}, false},
        {"a signal to another process's thread", SYS_tgkill, {other, other, SIGTERM}, false},
        {"a signal to a thread by its id alone", SYS_tkill, {other, SIGTERM}, false},
        {"a signal through a process descriptor", SYS_pidfd_send_signal, {0, SIGTERM}, false},
        {"its own limits read", SYS_prlimit64, {0, RLIMIT_FSIZE, 0, 1}, true},
        {"its own limits set", SYS_prlimit64, {0, RLIMIT_CPU, 1, 0}, false},
        {"another process's limits", SYS_prlimit64, {other, RLIMIT_FSIZE, 1, 0}, false},
        {"its own processors read", SYS_sched_getaffinity, {0, 8, 1}, true},
        {"another process's processors read", SYS_sched_getaffinity, {other, 8, 1}, false},
        {"another process's processors", SYS_sched_setaffinity, {other, 8, 1}, false},
        {"another process's scheduling", SYS_sched_setscheduler, {other, SCHED_IDLE, 1}, false},
        {"another process's scheduling attributes", SYS_sched_setattr, {other, 1, 0}, false},
        {"another process's priority", SYS_setpriority, {PRIO_PROCESS, other, 19}, false},
        {"another process's reading priority", SYS_ioprio_set, {1, other, 3 << 13}, false},
        {"a terminal's settings read", SYS_ioctl, {0, TCGETS, 1}, true},
        {"typing into a terminal", SYS_ioctl, {0, TIOCSTI, 1}, false},
        {"the console's own requests", SYS_ioctl, {0, TIOCLINUX, 1}, false},
        {"a terminal's settings set", SYS_ioctl, {0, TCSETS, 1}, false},
        {"a file opened for reading", SYS_openat, {AT_FDCWD, 1, O_RDONLY | O_CLOEXEC}, true},
        {"a file opened for writing", SYS_openat, {AT_FDCWD, 1, O_WRONLY}, false},
        {"a thread", SYS_clone, {CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD}, true},
        {"a process", SYS_clone, {SIGCHLD}, false},
        {"a thread in a namespace of its own",
         SYS_clone,
         {CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_NEWNS},
         false},
        {"private memory", SYS_mmap, {0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1}, true},
        {"a file read through memory", SYS_mmap, {0, 4096, PROT_READ, MAP_SHARED, 0}, true},
        {"shared memory", SYS_mmap, {0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1}, false},
        {"a descriptor's flags", SYS_fcntl, {0, F_SETFD, FD_CLOEXEC}, true},
        {"signals on input sent to another process", SYS_fcntl, {0, F_SETOWN, other}, false},
        {"the signal input sends", SYS_fcntl, {0, F_SETSIG, SIGTERM}, false},
        {"a thread's name", SYS_prctl, {PR_SET_NAME, 1}, true},
        {"readable by the user's other processes again", SYS_prctl, {PR_SET_DUMPABLE, 1}, false},
    };
    for (const auto& [what, before] : landlockCases()) {
        SCOPED_TRACE(what);
        std::vector<Probe> probes;
        for (const Case& one : cases) probes.push_back({Form::native, one.call, one.arguments});
        const std::vector<bool> through = probed(probes, before);
        for (std::size_t index = 0; index < std::size(cases); ++index)
            EXPECT_EQ(through[index], cases[index].passes) << cases[index].what;
    }
}

// --- what a crafted file could do from inside ---------------------------------------------

// Calls newer than this system's headers, as the kernel numbers them here.
#if defined(__x86_64__)
constexpr long fchmodat2Call = 452;
constexpr long setxattratCall = 463;
constexpr long removexattratCall = 466;
constexpr long fileSetattrCall = 469;
#endif

struct XattrArguments {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

std::optional<std::string> attribute(const std::string& file, const char* name) {
    char value[64] = {};
    const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, std::size_t(size));
}

// Where a process stands: its limit on file sizes, priorities, scheduling
// and processors, and whether it still runs.
struct Standing {
    rlim_t fileSize = 0;
    int priority = 0;
    int ioPriority = 0;
    int policy = 0;
    cpu_set_t processors{};
    bool alive = false;
    bool operator==(const Standing& other) const {
        return fileSize == other.fileSize && priority == other.priority && ioPriority == other.ioPriority &&
            policy == other.policy && CPU_EQUAL(&processors, &other.processors) && alive == other.alive;
    }
};

Standing standingOf(pid_t pid) {
    Standing standing;
    rlimit limit{};
    ::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit);
    standing.fileSize = limit.rlim_cur;
    errno = 0;
    standing.priority = ::getpriority(PRIO_PROCESS, id_t(pid));
    standing.ioPriority = int(::syscall(SYS_ioprio_get, 1, pid));
    standing.policy = ::sched_getscheduler(pid);
    ::sched_getaffinity(pid, sizeof standing.processors, &standing.processors);
    standing.alive = ::waitpid(pid, nullptr, WNOHANG) == 0;
    return standing;
}

// From inside, the helper changes no file's rights or attributes, reaches no
// other process of the user's, and takes no shared memory nor key: each way
// is tried for real, and its mark looked for after.
TEST(Confinement, ACraftedFileReachesNothingBeyondTheHelper) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the newer calls are numbered here for x86-64 only";
#else
    test::TempDir temp;
    const std::string file = temp / "kept";
    const bool attributes = [&] {
        test::writeFile(file, "kept");
        return ::setxattr(file.c_str(), "user.kept", "1", 1, 0) == 0;
    }();
    constexpr std::uint64_t bound = 64u << 20;
    struct Way {
        const char* what;
        std::function<bool()> done; // in the stand-in
    };
    // On the file, left 0600 with the attribute user.kept = 1.
    const char* path = file.c_str();
    const std::vector<Way> onTheFile{
        {"its mode, by fchmodat2", [path] { return ::syscall(fchmodat2Call, AT_FDCWD, path, 0666, 0) == 0; }},
        {"its mode, by fchmodat", [path] { return ::fchmodat(AT_FDCWD, path, 0666, 0) == 0; }},
        {"an attribute set", [path] { return ::setxattr(path, "user.added", "1", 1, 0) == 0; }},
        {"an attribute set by setxattrat",
         [path] {
             const XattrArguments value{reinterpret_cast<std::uintptr_t>("1"), 1, 0};
             return ::syscall(setxattratCall, AT_FDCWD, path, 0, "user.added", &value, sizeof value) == 0;
         }},
        {"an attribute removed", [path] { return ::removexattr(path, "user.kept") == 0; }},
        {"an attribute removed by removexattrat",
         [path] { return ::syscall(removexattratCall, AT_FDCWD, path, 0, "user.kept") == 0; }},
        {"its flags, by file_setattr",
         [path] {
             std::uint64_t attributes[3] = {0x00004000 /* no dump */, 0, 0};
             return ::syscall(fileSetattrCall, AT_FDCWD, path, attributes, sizeof attributes, 0) == 0;
         }},
    };
    for (const Way& way : onTheFile) {
        SCOPED_TRACE(way.what);
        for (const auto& [what, before] : landlockCases()) {
            SCOPED_TRACE(what);
            // As it was before, whatever the last way changed.
            ASSERT_EQ(::chmod(path, 0600), 0);
            if (attributes) {
                ::removexattr(path, "user.added");
                ASSERT_EQ(::setxattr(path, "user.kept", "1", 1, 0), 0);
            }
            const Ending ending = confinedRun([&] { return outcome(way.done()); }, 60, before);
            EXPECT_EQ(ending.code, refused);
            struct stat after {};
            ASSERT_EQ(::stat(path, &after), 0);
            EXPECT_EQ(after.st_mode & 07777, 0600u);
            if (attributes) {
                EXPECT_EQ(attribute(file, "user.kept"), "1");
                EXPECT_EQ(attribute(file, "user.added"), std::nullopt);
            }
        }
    }

    // On another process of the user's, which stands as it stood.
    const std::vector<std::pair<const char*, std::function<bool(pid_t)>>> onAnother{
        {"its file-size limit",
         [](pid_t other) {
             const rlimit none{0, 0};
             return ::prlimit(other, RLIMIT_FSIZE, &none, nullptr) == 0;
         }},
        {"its priority", [](pid_t other) { return ::setpriority(PRIO_PROCESS, id_t(other), 19) == 0; }},
        {"its reading priority", [](pid_t other) { return ::syscall(SYS_ioprio_set, 1, other, 3 << 13) == 0; }},
        {"its scheduling",
         [](pid_t other) {
             const sched_param none{};
             return ::sched_setscheduler(other, SCHED_IDLE, &none) == 0;
         }},
        {"its processors",
         [](pid_t other) {
             cpu_set_t one;
             CPU_ZERO(&one);
             CPU_SET(0, &one);
             return ::sched_setaffinity(other, sizeof one, &one) == 0;
         }},
        {"a signal", [](pid_t other) { return ::kill(other, SIGTERM) == 0; }},
        {"a signal to its thread", [](pid_t other) { return ::syscall(SYS_tkill, other, SIGTERM) == 0; }},
    };
    for (const auto& [way, done] : onAnother) {
        SCOPED_TRACE(way);
        for (const auto& [what, before] : landlockCases()) {
            SCOPED_TRACE(what);
            Bystander bystander;
            ASSERT_GT(bystander.pid(), 0);
            const pid_t other = bystander.pid();
            const Standing standing = standingOf(other);
            const Ending ending = confinedRun([&, done = done] { return outcome(done(other)); }, 60, before);
            EXPECT_EQ(ending.code, refused);
            EXPECT_TRUE(standingOf(other) == standing);
        }
    }

    // Shared memory and keys, which would outlast it or lie past its bound.
    const std::vector<Way> sharedAndKeys{
        {"a shared memory segment",
         [] {
             const int segment = ::shmget(IPC_PRIVATE, 1 << 20, IPC_CREAT | 0600);
             if (segment >= 0) ::shmctl(segment, IPC_RMID, nullptr);
             return segment >= 0;
         }},
        {"a message queue",
         [] {
             const int queue = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
             if (queue >= 0) ::msgctl(queue, IPC_RMID, nullptr);
             return queue >= 0;
         }},
        {"a semaphore",
         [] {
             const int semaphore = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
             if (semaphore >= 0) ::semctl(semaphore, 0, IPC_RMID);
             return semaphore >= 0;
         }},
        {"a key", [] { return ::syscall(SYS_add_key, "user", "brightnook", "x", 1, -2 /* its own keyring */) >= 0; }},
        {"the user's keyring", [] { return ::syscall(SYS_keyctl, 0 /* its id */, -4 /* the user's */, 0) >= 0; }},
        {"shared memory past its bound",
         [] {
             const std::size_t size = 2 * bound;
             void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
             if (memory == MAP_FAILED) return false;
             for (std::size_t at = 0; at < size; at += 4096) static_cast<volatile char*>(memory)[at] = 1;
             return true;
         }},
        {"shared memory of a file of its own past its bound",
         [] {
             const int fd = int(::syscall(SYS_memfd_create, "brightnook", 0));
             if (fd < 0 || ::ftruncate(fd, off_t(2 * bound)) != 0) return false;
             void* memory = ::mmap(nullptr, 2 * bound, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             if (memory == MAP_FAILED) return false;
             for (std::size_t at = 0; at < 2 * bound; at += 4096) static_cast<volatile char*>(memory)[at] = 1;
             return true;
         }},
        {"private memory past its bound",
         [] {
             void* memory = ::mmap(nullptr, 2 * bound, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return memory != MAP_FAILED;
         }},
    };
    for (const Way& way : sharedAndKeys) {
        SCOPED_TRACE(way.what);
        for (const auto& [what, before] : landlockCases()) {
            SCOPED_TRACE(what);
            const Ending ending = confinedRun([&] { return outcome(way.done()); }, 60, before, bound);
            EXPECT_EQ(ending.code, refused);
        }
    }
#endif
}

} // namespace
} // namespace brightnook

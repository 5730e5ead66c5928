#include "core/platform/Confinement.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sched.h>
#include <seccomp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace brightnook::platform {
namespace {

// The number on the line of /proc/self/status that `line` reads (a scanf
// format of one unsigned number); nothing when there is none.
std::optional<unsigned long long> statusNumber(const char* line) {
    std::ifstream status("/proc/self/status");
    std::string text;
    while (std::getline(status, text)) {
        unsigned long long number = 0;
        if (std::sscanf(text.c_str(), line, &number) == 1) return number;
    }
    return std::nullopt;
}

// VmSize, in bytes: the address space RLIMIT_AS counts, every mapping of
// the process's, shared or private.
std::optional<std::uint64_t> addressSpaceHeld() {
    const auto kilobytes = statusNumber("VmSize: %llu kB");
    if (!kilobytes) return std::nullopt;
    return *kilobytes * 1024;
}

bool boundMemory(std::uint64_t bytes) {
    const std::optional<std::uint64_t> held = addressSpaceHeld();
    if (!held) return false;
    const rlim_t limit = static_cast<rlim_t>(std::min<std::uint64_t>(*held + bytes, RLIM_INFINITY - 1));
    const rlimit space{limit, limit};
    return ::setrlimit(RLIMIT_AS, &space) == 0;
}

// Past `processorSeconds` of processor time the kernel sends SIGXCPU (and
// SIGKILL a second later); past `wallSeconds` of wall time, SIGALRM. Both
// end the process.
bool boundTime(int processorSeconds, int wallSeconds) {
    if (processorSeconds < 1 || wallSeconds < 1) return false;
    if (::signal(SIGXCPU, SIG_DFL) == SIG_ERR || ::signal(SIGALRM, SIG_DFL) == SIG_ERR) return false;
    const rlimit cpu{rlim_t(processorSeconds), rlim_t(processorSeconds) + 1};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return false;
    ::alarm(unsigned(wallSeconds));
    return true;
}

// The threads of this process, as its status counts them; 0 when unknown.
int threadCount() { return static_cast<int>(statusNumber("Threads: %llu").value_or(0)); }

// Whatever the starting process let slip through, beyond 0, 1 and 2.
void closeInherited() {
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 ? std::min(most, 65536L) : 1024L); ++fd) ::close(fd);
}

// --- Landlock ---------------------------------------------------------------------------

// Its interface, named here because older kernel headers lack the later parts.
struct LandlockRuleset {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};
constexpr long landlockCreateRuleset = 444;
constexpr long landlockRestrictSelf = 446;
constexpr std::uint32_t landlockAskVersion = 1u << 0;

// Every right that changes the file system or runs a program; the rights to
// read stay unhandled, so reading is left as it was.
std::uint64_t landlockWriteRights(long abi) {
    std::uint64_t rights = 1ull << 0 // execute
        | 1ull << 1                  // write to a file
        | 1ull << 4 | 1ull << 5      // remove a folder, a file
        | 1ull << 6 | 1ull << 7 | 1ull << 8 | 1ull << 9 | 1ull << 10 | 1ull << 11 | 1ull << 12; // make anything
    if (abi >= 2) rights |= 1ull << 13; // link or rename elsewhere
    if (abi >= 3) rights |= 1ull << 14; // truncate
    return rights;
}

// True when it holds, or when it is not offered: a kernel without it, or
// one that has it turned off, or a container whose own filter refuses it.
bool landlock() {
    const long abi = ::syscall(landlockCreateRuleset, nullptr, 0, landlockAskVersion);
    if (abi < 1) return true;
    LandlockRuleset ruleset;
    ruleset.handledAccessFs = landlockWriteRights(abi);
    std::size_t size = sizeof ruleset.handledAccessFs;
    if (abi >= 4) {
        ruleset.handledAccessNet = 1ull << 0 | 1ull << 1; // bind, connect (TCP)
        size += sizeof ruleset.handledAccessNet;
    }
    if (abi >= 6) {
        ruleset.scoped = 1ull << 0 | 1ull << 1; // abstract sockets, signals to processes outside
        size += sizeof ruleset.scoped;
    }
    const int fd = static_cast<int>(::syscall(landlockCreateRuleset, &ruleset, size, 0u));
    if (fd < 0) return false;
    const bool restricted = ::syscall(landlockRestrictSelf, fd, 0u) == 0;
    ::close(fd);
    return restricted;
}

// --- the system-call filter -------------------------------------------------------------

// What a refused call answers, whatever the call (one made with arguments
// that reach beyond this process too): it fails as one the kernel lacks, so
// that a library falls back to an older call it may make.
constexpr std::uint32_t unknownCall = SCMP_ACT_ERRNO(ENOSYS);

class Filter final {
public:
    Filter() : context_(::seccomp_init(unknownCall)) {
        // The 32-bit and x32 forms of the calls are never made here: each
        // fails as unknown.
        ok_ = context_ != nullptr && ::seccomp_attr_set(context_, SCMP_FLTATR_ACT_BADARCH, unknownCall) == 0 &&
            ::seccomp_attr_set(context_, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    }
    ~Filter() {
        if (context_) ::seccomp_release(context_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // The call, whatever its arguments; a call this architecture lacks is
    // left out.
    void allow(int call) { add(call, {}); }
    // The call when all of `checks` hold (one rule of several for a call:
    // the call passes when any of its rules does).
    void allow(int call, std::initializer_list<scmp_arg_cmp> checks) { add(call, checks); }

    bool install() { return ok_ && ::seccomp_load(context_) == 0; }

private:
    void add(int call, std::initializer_list<scmp_arg_cmp> checks) {
        if (call < 0 || !ok_) return;
        ok_ = ::seccomp_rule_add_exact_array(context_, SCMP_ACT_ALLOW, call, static_cast<unsigned>(checks.size()),
                                             checks.begin()) == 0;
    }
    scmp_filter_ctx context_;
    bool ok_ = false;
};

scmp_arg_cmp argumentIs(unsigned index, scmp_datum_t value) { return {index, SCMP_CMP_EQ, value, 0}; }
// The bits of `mask` in the argument are `value`.
scmp_arg_cmp argumentBits(unsigned index, scmp_datum_t mask, scmp_datum_t value) {
    return {index, SCMP_CMP_MASKED_EQ, mask, value};
}

// The calls that loading a library, reading the file open on the standard
// input, decoding it on threads and writing the answer make, and nothing
// else: what a newer kernel adds is refused too.
bool filterSystemCalls() {
    Filter filter;
    const auto self = static_cast<scmp_datum_t>(::getpid());

    // Reading, and writing to the descriptors it holds (the answer, its
    // errors). Files open for reading only.
    for (const int call :
         {SCMP_SYS(read),       SCMP_SYS(pread64),    SCMP_SYS(readv),   SCMP_SYS(preadv),    SCMP_SYS(preadv2),
          SCMP_SYS(write),      SCMP_SYS(writev),     SCMP_SYS(lseek),   SCMP_SYS(close),     SCMP_SYS(dup),
          SCMP_SYS(dup2),       SCMP_SYS(dup3),       SCMP_SYS(fstat),   SCMP_SYS(stat),      SCMP_SYS(lstat),
          SCMP_SYS(newfstatat), SCMP_SYS(statx),      SCMP_SYS(fstatfs), SCMP_SYS(statfs),    SCMP_SYS(getdents64),
          SCMP_SYS(readlink),   SCMP_SYS(readlinkat), SCMP_SYS(access),  SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
          SCMP_SYS(getcwd),     SCMP_SYS(poll),       SCMP_SYS(ppoll),   SCMP_SYS(pipe2),     SCMP_SYS(eventfd2)})
        filter.allow(call);
    constexpr scmp_datum_t opensForWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    filter.allow(SCMP_SYS(openat), {argumentBits(2, opensForWriting, 0)});
    filter.allow(SCMP_SYS(open), {argumentBits(1, opensForWriting, 0)});
    // Not openat2, whose flags lie where the filter cannot read them.
    // A descriptor's own flags; not the signals its input may send elsewhere.
    for (const scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD, F_DUPFD_CLOEXEC})
        filter.allow(SCMP_SYS(fcntl), {argumentIs(1, command)});
    // Whether a descriptor is a terminal (what isatty asks), and no other
    // request: none that types into a terminal or drives a console.
    filter.allow(SCMP_SYS(ioctl), {argumentIs(1, TCGETS)});

    // Memory of its own. Shared memory only as a view of a file it reads:
    // shared memory of its own would be memory past its bound.
    for (const int call :
         {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(mincore)})
        filter.allow(call);
    constexpr scmp_datum_t mappingKind = MAP_TYPE | MAP_ANONYMOUS;
    for (const scmp_datum_t kind : {scmp_datum_t(MAP_PRIVATE), scmp_datum_t(MAP_PRIVATE | MAP_ANONYMOUS),
                                    scmp_datum_t(MAP_SHARED), scmp_datum_t(MAP_SHARED_VALIDATE)})
        filter.allow(SCMP_SYS(mmap), {argumentBits(3, mappingKind, kind)});

    // Threads, and no process. Not clone3, which passes its flags where the
    // filter cannot read them: refused as unknown, the C library falls back
    // to clone.
    constexpr scmp_datum_t newProcess = CLONE_THREAD | CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
        CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    filter.allow(SCMP_SYS(clone), {argumentBits(0, newProcess, CLONE_THREAD)});
    for (const int call :
         {SCMP_SYS(futex),         SCMP_SYS(set_robust_list), SCMP_SYS(rseq),         SCMP_SYS(set_tid_address),
          SCMP_SYS(gettid),        SCMP_SYS(getpid),          SCMP_SYS(exit),         SCMP_SYS(exit_group),
          SCMP_SYS(sched_yield),   SCMP_SYS(restart_syscall), SCMP_SYS(nanosleep),    SCMP_SYS(clock_nanosleep),
          SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),    SCMP_SYS(gettimeofday), SCMP_SYS(time),
          SCMP_SYS(getrandom),     SCMP_SYS(uname),           SCMP_SYS(sysinfo),      SCMP_SYS(getuid),
          SCMP_SYS(geteuid),       SCMP_SYS(getgid),          SCMP_SYS(getegid),      SCMP_SYS(getrusage),
          SCMP_SYS(times)})
        filter.allow(call);

    // Signals, limits and scheduling of itself only: 0, or its own id, which
    // is also that of its first thread. Its other threads' ids are not
    // known here, so those are not named.
    for (const int call :
         {SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack)})
        filter.allow(call);
    filter.allow(SCMP_SYS(kill), {argumentIs(0, self)});
    filter.allow(SCMP_SYS(tgkill), {argumentIs(0, self)});
    filter.allow(SCMP_SYS(getrlimit));
    for (const scmp_datum_t who : {scmp_datum_t(0), self}) {
        // Its limits read, never set: lifting its own soft bounds to their
        // hard ones would lengthen them.
        filter.allow(SCMP_SYS(prlimit64), {argumentIs(0, who), argumentIs(2, 0)});
        filter.allow(SCMP_SYS(sched_getaffinity), {argumentIs(0, who)});
    }
    // A thread's name.
    for (const scmp_datum_t option : {PR_SET_NAME, PR_GET_NAME}) filter.allow(SCMP_SYS(prctl), {argumentIs(0, option)});

    return filter.install();
}

} // namespace

bool confineThisProcess(std::uint64_t bytes, int processorSeconds, int wallSeconds) {
    // Landlock binds the calling thread alone: one thread, or nothing.
    if (threadCount() != 1) return false;
    bool confined = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
    const rlimit noCore{0, 0};
    confined = ::setrlimit(RLIMIT_CORE, &noCore) == 0 && confined;
    confined = boundMemory(bytes) && confined;
    confined = boundTime(processorSeconds, wallSeconds) && confined;
    closeInherited();
    // Not to be traced or read by another process of the user's, and no
    // program it could start would gain privileges.
    confined = ::prctl(PR_SET_DUMPABLE, 0) == 0 && confined;
    confined = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && confined;
    confined = landlock() && confined;
    return filterSystemCalls() && confined;
}

} // namespace brightnook::platform

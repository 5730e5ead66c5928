#include "core/platform/Confinement.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <sched.h>
#include <string>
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

// VmData, in bytes: the memory RLIMIT_DATA counts.
std::optional<std::uint64_t> dataHeld() {
    const auto kilobytes = statusNumber("VmData: %llu kB");
    if (!kilobytes) return std::nullopt;
    return *kilobytes * 1024;
}

bool boundMemory(std::uint64_t bytes) {
    const std::optional<std::uint64_t> held = dataHeld();
    if (!held) return false;
    const rlim_t limit = static_cast<rlim_t>(std::min<std::uint64_t>(*held + bytes, RLIM_INFINITY - 1));
    const rlimit data{limit, limit};
    return ::setrlimit(RLIMIT_DATA, &data) == 0;
}

// Past `seconds` of processor time the kernel sends SIGXCPU (and SIGKILL a
// second later); past `seconds` of wall time, SIGALRM. Both end the process.
bool boundTime(int seconds) {
    if (seconds < 1) return false;
    if (::signal(SIGXCPU, SIG_DFL) == SIG_ERR || ::signal(SIGALRM, SIG_DFL) == SIG_ERR) return false;
    const rlimit cpu{rlim_t(seconds), rlim_t(seconds) + 1};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return false;
    ::alarm(unsigned(seconds));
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

#if defined(__x86_64__)
constexpr std::uint32_t filterArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t filterArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t filterArchitecture = 0; // no filter known: confinement fails
#endif

class Filter final {
public:
    Filter() {
        load(offsetof(seccomp_data, arch));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, filterArchitecture, 1, 0));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
        // The x32 calls, numbered from bit 30 up, reach the same kernel code.
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
#endif
    }

    // The call fails with `error`.
    void deny(long call, int error = EPERM) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 1));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | std::uint32_t(error)));
    }

    // The call fails when its argument `index` holds any of `bits`
    // (`whenSet`), or none of them (!`whenSet`).
    void denyByFlags(long call, unsigned index, std::uint32_t bits, bool whenSet) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(call), 0, 4));
        // The argument's low half: flags are an int.
        load(offsetof(seccomp_data, args) + index * sizeof(std::uint64_t));
        const std::uint8_t allow = 0, skipAllow = 1;
        code_.push_back(
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, whenSet ? skipAllow : allow, whenSet ? allow : skipAllow));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }

    bool install() {
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        const sock_fprog program{static_cast<unsigned short>(code_.size()), code_.data()};
        // On every thread there may be; a kernel without seccomp() takes it
        // for the calling one, the only one while a helper starts.
        if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0) return true;
        return errno == ENOSYS && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    void load(std::size_t offset) {
        code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset)));
    }
    std::vector<sock_filter> code_;
};

bool filterSystemCalls() {
    if (filterArchitecture == 0) return false;
    Filter filter;
    constexpr std::uint32_t opensForWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

    // No new program, and no process but threads. clone3 passes its flags
    // where the filter cannot read them: the C library then falls back to
    // clone.
    filter.deny(SYS_execve);
    filter.deny(SYS_execveat);
    filter.denyByFlags(SYS_clone, 0, CLONE_THREAD, false);
    filter.deny(SYS_clone3, ENOSYS);
#ifdef SYS_fork
    filter.deny(SYS_fork);
    filter.deny(SYS_vfork);
#endif

    // No network, nor any other socket.
    for (const long call : {SYS_socket, SYS_socketpair, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4})
        filter.deny(call);

    // No tracing, nor reading or writing another process's memory.
    for (const long call :
         {SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev, SYS_pidfd_getfd, SYS_perf_event_open})
        filter.deny(call);

    // Files open for reading only; nothing made, changed or removed.
    filter.denyByFlags(SYS_openat, 2, opensForWriting, true);
    filter.deny(SYS_openat2, ENOSYS); // its flags lie where the filter cannot read them
    for (const long call :
         {SYS_open_by_handle_at, SYS_mkdirat, SYS_mknodat, SYS_unlinkat, SYS_renameat2, SYS_linkat, SYS_symlinkat,
          SYS_truncate, SYS_fchmod, SYS_fchmodat, SYS_fchown, SYS_fchownat, SYS_utimensat, SYS_setxattr, SYS_lsetxattr,
          SYS_fsetxattr, SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr})
        filter.deny(call);
#ifdef SYS_open
    filter.denyByFlags(SYS_open, 1, opensForWriting, true);
    for (const long call : {SYS_creat, SYS_mkdir, SYS_mknod, SYS_rmdir, SYS_unlink, SYS_rename, SYS_renameat, SYS_link,
                            SYS_symlink, SYS_chmod, SYS_chown, SYS_lchown, SYS_utime, SYS_utimes, SYS_futimesat})
        filter.deny(call);
#endif

    // None of the kernel's wider doors: calls made through a ring pass no
    // filter, and new namespaces or mounts would undo the rest.
    for (const long call : {SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register}) filter.deny(call, ENOSYS);
    for (const long call :
         {SYS_unshare, SYS_setns, SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_bpf, SYS_userfaultfd})
        filter.deny(call);
    return filter.install();
}

} // namespace

bool confineThisProcess(std::uint64_t bytes, int seconds) {
    // Landlock binds the calling thread alone: one thread, or nothing.
    if (threadCount() != 1) return false;
    bool confined = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
    const rlimit noCore{0, 0};
    confined = ::setrlimit(RLIMIT_CORE, &noCore) == 0 && confined;
    confined = boundMemory(bytes) && confined;
    confined = boundTime(seconds) && confined;
    closeInherited();
    // Not to be traced or read by another process of the user's, and no
    // program it could start would gain privileges.
    confined = ::prctl(PR_SET_DUMPABLE, 0) == 0 && confined;
    confined = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && confined;
    confined = landlock() && confined;
    return filterSystemCalls() && confined;
}

} // namespace brightnook::platform

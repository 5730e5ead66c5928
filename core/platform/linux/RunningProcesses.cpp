// Linux: /proc/<pid>/exe names a process's executable; a pidfd holds the
// process and carries the signal.
#include "core/platform/RunningProcesses.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace brightnook::platform {
namespace {

// Returns -1 with errno ENOSYS when the headers lack pidfd_open. The caller then skips that
// process.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// readlink does not NUL-terminate, and a result that fills the buffer may be cut short, so it is
// rejected. A failure or zero length also gives nullopt, for example when the process has exited
// or its link may not be read.
std::optional<std::string> executableOf(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Only all-digit, non-empty names in /proc are process folders. Entries such as "self" or "." are
// skipped.
bool isProcessID(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

} // namespace

RunningProcess::~RunningProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

// The moved-from object keeps its pid but holds -1, so its destructor closes nothing.
RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)) {}

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = other.pid_;
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

// The signal goes through the descriptor, so it reaches the held process even if its id has since
// been reused. Returns false without a descriptor or without the syscall.
bool RunningProcess::terminate() const {
    if (pidfd_ < 0) return false;
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) == 0;
#else
    return false;
#endif
}

// A pidfd becomes readable once its process exits. A zero timeout makes poll return at once. A
// poll error reports the process as still running.
bool RunningProcess::isTerminated() const {
    if (pidfd_ < 0) return true;
    pollfd entry{pidfd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    return ready > 0;
}

// The first pass lists other processes whose executable lies under the resolved bundle. The second
// pass opens a pidfd for each and checks again. For /opt/app the prefix is "/opt/app/", so
// /opt/application/bin does not match. An unresolvable bundle or an unreadable /proc gives an
// empty list.
std::vector<RunningProcess> processesInside(const std::string& bundlePath) {
    std::vector<RunningProcess> found;
    const auto bundle = realPath(bundlePath);
    if (!bundle) return found;
    // Both sides are real paths, so a plain prefix decides.
    const std::string prefix = *bundle + "/";
    const auto inside = [&prefix](const std::optional<std::string>& exe) { return exe && exe->starts_with(prefix); };
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    std::vector<pid_t> candidates;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        if (!isProcessID(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self) continue;
        if (inside(executableOf(pid))) candidates.push_back(pid);
    }
    ::closedir(proc);
    // Results come out in ascending pid order.
    std::sort(candidates.begin(), candidates.end());
    for (pid_t pid : candidates) {
        const int pidfd = openPidfd(pid);
        if (pidfd < 0) continue;
        // The id may have been reused between the listing and the pidfd: look
        // again now that the descriptor pins the process.
        if (!inside(executableOf(pid))) {
            ::close(pidfd);
            continue;
        }
        found.emplace_back(pid, pidfd);
    }
    return found;
}

} // namespace brightnook::platform

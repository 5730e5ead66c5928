/*
 * Finds the processes whose executable lies inside an application bundle by walking /proc, and
 * holds each one through a pidfd. It quits applications by sending SIGTERM, then polling on the Qt
 * event loop until they end or the rounds run out. matching is the common path: isRunning checks
 * its results once, while quit signals all of them and polls through a shared Run record until it
 * reports the copies still alive.
 */
#include "app/toolkit/model/RunningApps.h"

#include "core/foundation/SystemPaths.h"
#include "core/inventory/InstalledApp.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brightnook {
namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Returns a new descriptor, or -1 with errno set. Where the headers lack the call it fails
    // with ENOSYS, and matching then skips every process.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

std::optional<std::string> executableOf(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    // A result that fills the whole buffer may be truncated, so it counts as a failure, as does an
    // unreadable or empty link.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::optional<std::string> realPath(const std::string& path) {
    // realpath with a null buffer allocates the result, and std::free releases it. Resolving links
    // lets the bundle path be compared with the /proc link targets.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool isProcessID(const char* name) {
    // The empty name is rejected, and entries such as "self" or "." fail on their non-digits.
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

} // namespace

RunningProcess::~RunningProcess() {
    // The descriptor is owned. -1 marks an empty or moved-from process, which closes nothing.
    if (pidfd_ >= 0) ::close(pidfd_);
}

RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)) {}

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the other's is taken over, so reassignment leaks
        // none.
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = other.pid_;
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

bool RunningProcess::terminate() const {
    if (pidfd_ < 0) return false;
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) == 0;
#else
    return false;
#endif
}

bool RunningProcess::isTerminated() const {
    // Without a descriptor the process counts as ended, so isRunning and quit never wait on it.
    if (pidfd_ < 0) return true;
    pollfd entry{pidfd_, POLLIN, 0};
    // A zero timeout keeps the check from blocking; a pidfd becomes readable once its process has
    // exited.
    const int ready = ::poll(&entry, 1, 0);
    return ready > 0;
}

namespace RunningApps {

std::vector<RunningProcess> matching(const std::string& bundlePath) {
    std::vector<RunningProcess> found;
    const auto bundle = realPath(bundlePath);
    if (!bundle) return found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    std::vector<pid_t> candidates;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        if (!isProcessID(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self) continue;
        const auto exe = executableOf(pid);
        if (exe && isInside(*exe, *bundle)) candidates.push_back(pid);
    }
    ::closedir(proc);
    // Sorting gives callers the ascending order, since readdir lists /proc entries in no fixed
    // order.
    std::sort(candidates.begin(), candidates.end());
    for (pid_t pid : candidates) {
        const int pidfd = openPidfd(pid);
        if (pidfd < 0) continue;
        // The id may have been reused between the listing and the pidfd: look
        // again now that the descriptor pins the process.
        const auto exe = executableOf(pid);
        if (!exe || !isInside(*exe, *bundle)) {
            ::close(pidfd);
            continue;
        }
        // From here the RunningProcess owns the descriptor and closes it.
        found.emplace_back(pid, pidfd);
    }
    return found;
}

bool isRunning(const std::string& bundlePath) {
    for (const RunningProcess& process : matching(bundlePath))
        if (!process.isTerminated()) return true;
    return false;
}

void quit(std::vector<InstalledApp> apps, QObject* context, std::function<void(std::vector<InstalledApp>)> done,
          int rounds, int intervalMs) {
    struct Run {
        std::vector<std::pair<InstalledApp, RunningProcess>> pairs;
        std::function<void(std::vector<InstalledApp>)> done;
        int waits = 0;
        int rounds = 0;
        int intervalMs = 0;
        QPointer<QObject> context;

        bool allTerminated() const {
            return std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.second.isTerminated(); });
        }
        void finish() {
            std::vector<InstalledApp> still;
            for (const auto& [app, process] : pairs)
                if (!process.isTerminated()) still.push_back(app);
            // `still` follows the order of `pairs`: apps in the given order, then ascending pid
            // within each app. An app with two surviving copies appears twice.
            if (done) done(std::move(still));
        }
    };
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    run->rounds = rounds;
    run->intervalMs = intervalMs;
    run->context = context;
    for (const InstalledApp& app : apps) {
        // terminate's result is not checked: a copy that could not be signalled is still polled,
        // and is reported if it is alive at the end.
        for (RunningProcess& process : matching(app.url)) {
            process.terminate();
            run->pairs.emplace_back(app, std::move(process));
        }
    }

    // One poll: finish when every copy has ended or the waits are spent,
    // otherwise come back after one interval without blocking the loop.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [run, weakPoll = std::weak_ptr<std::function<void()>>(poll)]() {
        // With no pairs, allTerminated holds at once and done runs before quit returns, with an
        // empty list. A destroyed context also ends the wait, reporting whatever is still alive.
        if (run->allTerminated() || run->waits >= run->rounds || !run->context) {
            run->finish();
            return;
        }
        // With the defaults, 40 waits of 250 ms give about 10 s before done reports the survivors.
        ++run->waits;
        // The poll refers to itself only weakly. Each pending timer's copy keeps it alive, so it
        // is freed once no timer is scheduled.
        auto again = weakPoll.lock();
        QTimer::singleShot(run->intervalMs, run->context.data(), [again]() {
            auto keep = again; // the timer's copy keeps the poll alive
            (*keep)();
        });
    };
    (*poll)();
}

} // namespace RunningApps
} // namespace brightnook

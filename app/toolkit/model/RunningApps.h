// Running copies of applications, found through /proc, and the polite quit.
//
// A process belongs to an application when its executable (/proc/<pid>/exe)
// lies inside the real path of the application's bundle. Each process is held
// through a pidfd from the moment it is matched, so a process id that is
// reused while we wait can never receive our signal. Only SIGTERM is sent.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brightnook {

struct InstalledApp;

class RunningProcess final {
public:
    RunningProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ~RunningProcess();
    RunningProcess(RunningProcess&& other) noexcept;
    RunningProcess& operator=(RunningProcess&& other) noexcept;
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends SIGTERM through the pidfd; false when it could not be sent.
    bool terminate() const;
    // True once the process has ended (also while it waits to be reaped).
    bool isTerminated() const;

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

namespace RunningApps {

// The processes whose executable lies inside the bundle at `bundlePath`
// (compared by real path), in ascending process id. Our own process is never
// listed: asking ourselves to quit would end the work that asked.
std::vector<RunningProcess> matching(const std::string& bundlePath);

bool isRunning(const std::string& bundlePath);

// Sends SIGTERM to every running copy of `apps`, then polls up to `rounds`
// times, waiting `intervalMs` between polls on the event loop of `context`'s
// thread, and calls `done` with the app of every copy still running, in the
// order the copies were asked. Nothing is sent or waited for when nothing runs.
void quit(std::vector<InstalledApp> apps, QObject* context, std::function<void(std::vector<InstalledApp>)> done,
          int rounds = 40, int intervalMs = 250);

} // namespace RunningApps
} // namespace brightnook

// Running processes of an application, and the polite way to ask one to quit.
//
// A process belongs to an application when its executable lies inside the
// real path of the application's bundle. Each process is held through a
// descriptor of its own from the moment it is matched, so a process id that
// is reused meanwhile can never receive our signal. Only SIGTERM is sent.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace brightnook::platform {

class RunningProcess final {
public:
    RunningProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ~RunningProcess();
    RunningProcess(RunningProcess&& other) noexcept;
    RunningProcess& operator=(RunningProcess&& other) noexcept;
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends SIGTERM through the descriptor; false when it could not be sent.
    bool terminate() const;
    // True once the process has ended (also while it waits to be reaped).
    bool isTerminated() const;

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// The processes whose executable lies inside the bundle at `bundlePath`
// (compared by real path), in ascending process id. Our own process is never
// listed: asking ourselves to quit would end the work that asked.
std::vector<RunningProcess> processesInside(const std::string& bundlePath);

} // namespace brightnook::platform

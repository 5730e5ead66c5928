// Running copies of applications, and the polite quit that waits for them on
// the event loop (the platform finds the processes and holds each one).
#pragma once

#include "core/platform/RunningProcesses.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace brightnook {

struct InstalledApp;

using platform::RunningProcess;

namespace RunningApps {

// The running copies of the app at `bundlePath` (see platform::processesInside).
inline std::vector<RunningProcess> matching(const std::string& bundlePath) {
    return platform::processesInside(bundlePath);
}

bool isRunning(const std::string& bundlePath);

// Sends SIGTERM to every running copy of `apps`, then polls up to `rounds`
// times, waiting `intervalMs` between polls on the event loop of `context`'s
// thread, and calls `done` with the app of every copy still running, in the
// order the copies were asked. Nothing is sent or waited for when nothing runs.
void quit(std::vector<InstalledApp> apps, QObject* context, std::function<void(std::vector<InstalledApp>)> done,
          int rounds = 40, int intervalMs = 250);

} // namespace RunningApps
} // namespace brightnook

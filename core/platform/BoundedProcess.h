// Helper programs run under bounds: a child that reads a file from outside
// may crash, hang or flood its output without harm to the caller, and ends
// with the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brightnook::platform {

struct ProcessBounds {
    int input = -1;              // read by the child as its standard input; -1: /dev/null
    std::size_t outputLimit = 0; // standard output past this many bytes ends the child
    int milliseconds = 0;        // wall time from the start; past it the child is ended
    std::function<bool()> stop;  // asked every few hundredths of a second: true ends the child
    // The names of this process's environment variables that the child gets;
    // absent: all of them.
    std::optional<std::vector<std::string>> environment;
    // Present: the child runs in a sandbox of its own where the system allows
    // one (see sandboxAvailable), in new user, process, IPC, network and host
    // namespaces, and sees of the file system only the system's folders, its
    // own executable's folder and these folders, all read-only, a /proc of
    // its own, a minimal /dev and an empty /tmp. Its input is handed on as it
    // is. Where no sandbox can be made it runs as it would without one. A
    // child in a sandbox that a signal ends is told as ended by that signal,
    // so its own exit statuses must stay below 129.
    std::optional<std::vector<std::string>> sandbox;
};

struct BoundedResult {
    bool started = false;
    bool ended = false;     // ended here: past its time or output limit, or stopped
    bool sandboxed = false; // it ran in a sandbox of its own
    int exitCode = -1;      // -1 unless it exited normally
    int signal = 0;         // the signal that ended it, if one did
    std::string output;
};

// How long the call waits for a child it killed to be gone, past its bound.
inline constexpr int endGraceMilliseconds = 2000;

// Runs `executable` (an absolute path; no search of PATH, no shell) with
// `arguments` (not including argv[0]) in a session of its own (so with no
// controlling terminal; it is the leader of its process group too), with
// every signal at its default action, its standard error going nowhere, and
// collects its standard output. When it passes a bound, the child is killed
// (SIGKILL) through the pidfd held from its start, wherever it has moved, and
// so is every process left in its group. The call returns at the latest
// endGraceMilliseconds after the bound: a child that has not died by then (one
// held up in the kernel) is reaped in the background once it dies. Otherwise
// the child has been reaped when the call returns.
BoundedResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                const ProcessBounds& bounds);

// Whether children can be run in a sandbox here: the sandbox program
// (bubblewrap, /usr/bin/bwrap) is installed and the system lets it make the
// namespaces. Found out once per sandbox program by a trial run, and
// remembered.
bool sandboxAvailable();

// --- for tests ---
// The sandbox program to use; absent: the system's. A path where none is
// installed makes children run without a sandbox.
void setSandboxProgram(std::optional<std::string> path);

} // namespace brightnook::platform

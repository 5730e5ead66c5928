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
};

struct BoundedResult {
    bool started = false;
    bool ended = false; // ended here: past its time or output limit, or stopped
    int exitCode = -1;  // -1 unless it exited normally
    int signal = 0;     // the signal that ended it, if one did
    std::string output;
};

// Runs `executable` (an absolute path; no search of PATH, no shell) with
// `arguments` (not including argv[0]) in a process group of its own, with
// every signal at its default action, its standard error going nowhere, and
// collects its standard output. When it passes a bound, the child and every
// process it started in its group are killed (SIGKILL). Whatever happens, the
// child has been reaped when the call returns.
BoundedResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                const ProcessBounds& bounds);

} // namespace brightnook::platform

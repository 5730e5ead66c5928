#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brightnook::platform {

struct ProcessResult {
    bool started = false;
    int exitCode = -1; // -1 unless it exited normally
    int signal = 0;    // the signal that ended it, if one did
    std::string output;
    std::string errorOutput;
};

// Runs `executable` (an absolute path; no search of PATH) with `arguments` (not including argv[0]).
// posix_spawn with close-on-exec pipes and default signal actions in the child; writes `input` to its
// standard input (if given; else /dev/null) while draining stdout and stderr, and survives the child
// exiting before it read everything. Waits for the child after reading both outputs to the end.
ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::optional<std::string>& input = std::nullopt);

} // namespace brightnook::platform

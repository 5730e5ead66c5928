// The stand-in preview program that tries to get out of its bounds (see
// support/escape/EscapingProgram.c), the two ways a bounded child is run
// (in a sandbox where the system allows one, and without), and what finds
// the processes a test started wherever they went.
#pragma once

#include "core/platform/BoundedProcess.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace brightnook::test {

inline std::string escapingProgram() { return std::string(BRIGHTNOOK_FIXTURE_DIR) + "/brightnook-escaping-program"; }

// A copy of the stand-in at `path`, whose name ("terminal", "group") says
// the way out it tries. False when it could not be made.
inline bool copyEscapingProgram(const std::string& path) {
    std::error_code error;
    std::filesystem::copy_file(escapingProgram(), path, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
    std::filesystem::permissions(path, std::filesystem::perms(0755), error);
    return !error;
}

// How a bounded child is run for one test: in a sandbox (where the system
// allows one), or as where none can be made.
enum class Road { sandbox, noSandbox };

inline const char* nameOf(Road road) { return road == Road::sandbox ? "in a sandbox" : "without a sandbox"; }

// Sets the road for one test and restores the system's after.
class RoadTaken final {
public:
    explicit RoadTaken(Road road) {
        if (road == Road::noSandbox) platform::setSandboxProgram("/nonexistent/bwrap");
    }
    ~RoadTaken() { platform::setSandboxProgram(std::nullopt); }
    RoadTaken(const RoadTaken&) = delete;
    RoadTaken& operator=(const RoadTaken&) = delete;
};

// What a file of /proc holds, read by plain reads: a process that ends while
// it is read leaves what was read so far (a stream would throw there).
inline std::string procFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(fd);
    return text;
}

// The processes, not yet dead, whose command line holds `token` (a test's
// own temporary path): whatever group, session or namespace they went to.
inline std::vector<pid_t> livingProcessesNaming(const std::string& token) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (procFile(folder + "/cmdline").find(token) == std::string::npos) continue;
        const std::string text = procFile(folder + "/stat");
        const std::size_t close = text.rfind(')');
        const bool dead = text.empty() ||
            (close != std::string::npos && close + 2 < text.size() &&
             (text[close + 2] == 'Z' || text[close + 2] == 'X'));
        if (!dead) found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

// Kills every process livingProcessesNaming finds: a guard's last resort.
class KillNaming final {
public:
    explicit KillNaming(std::string token) : token_(std::move(token)) {}
    ~KillNaming() {
        for (const pid_t pid : livingProcessesNaming(token_)) ::kill(pid, SIGKILL);
    }
    KillNaming(const KillNaming&) = delete;
    KillNaming& operator=(const KillNaming&) = delete;

private:
    std::string token_;
};

} // namespace brightnook::test

#include "core/platform/BoundedProcess.h"

#include "core/platform/Descriptor.h"
#include "core/platform/linux/SpawnArguments.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brightnook::platform {
namespace {

// How often `stop` is asked while the child runs.
constexpr int stopSliceMilliseconds = 40;

// The spawn's settings, released however the start goes.
struct SpawnSettings {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool ready = false;
    SpawnSettings() {
        if (::posix_spawn_file_actions_init(&actions) != 0) return;
        if (::posix_spawnattr_init(&attributes) != 0) {
            ::posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
    }
    ~SpawnSettings() {
        if (!ready) return;
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Reads what the pipe holds now; false at its end or on an error.
bool drain(Descriptor& pipe, std::string& into, std::size_t limit, bool& over) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            if (into.size() > limit) {
                over = true;
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
}

// The entries of this process's environment named in `names`, as the
// NUL-terminated array posix_spawn takes.
class KeptEnvironment {
public:
    explicit KeptEnvironment(const std::vector<std::string>& names) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            if (name.size() < text.size() && std::find(names.begin(), names.end(), name) != names.end())
                storage_.emplace_back(text);
        }
        for (auto& entry : storage_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    KeptEnvironment(const KeptEnvironment&) = delete;
    KeptEnvironment& operator=(const KeptEnvironment&) = delete;

    char* const* envp() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

} // namespace

BoundedResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                const ProcessBounds& bounds) {
    BoundedResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, bounds.milliseconds));

    Descriptor outRead, outWrite;
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return result;
        outRead.reset(fds[0]);
        outWrite.reset(fds[1]);
    }
    if (::fcntl(outRead.get(), F_SETFL, ::fcntl(outRead.get(), F_GETFL) | O_NONBLOCK) != 0) return result;

    SpawnSettings settings;
    if (!settings.ready) return result;
    // dup2 onto 0/1 clears close-on-exec on the copies; every other
    // descriptor of ours stays close-on-exec and so never reaches the child.
    if (bounds.input >= 0)
        ::posix_spawn_file_actions_adddup2(&settings.actions, bounds.input, STDIN_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&settings.actions, outWrite.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&settings.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&settings.attributes, &all);
    ::posix_spawnattr_setsigmask(&settings.attributes, &none);
    // A group of its own: whatever it starts ends with it.
    ::posix_spawnattr_setpgroup(&settings.attributes, 0);
    ::posix_spawnattr_setflags(&settings.attributes,
                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    detail::SpawnArguments argv(executable, arguments);

    std::optional<KeptEnvironment> kept;
    if (bounds.environment) kept.emplace(*bounds.environment);

    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), &settings.actions, &settings.attributes, argv.argv(),
                      kept ? kept->envp() : environ) != 0)
        return result;
    result.started = true;
    outWrite.reset(); // ours must go, or the pipe would never end

    // Tells when the child has exited, without reaping it: until it is
    // reaped its pid, and so its group, cannot be taken by another process.
    Descriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool over = false;
    bool gone = false;
    while (!gone) {
        if (bounds.stop && bounds.stop()) {
            result.ended = true;
            break;
        }
        // Rounded up: the child has its whole time, not up to a millisecond less.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.ended = true;
            break;
        }
        int wait = static_cast<int>(std::min<long long>(left, bounds.stop ? stopSliceMilliseconds : left));
        // Without a pidfd (an old kernel) the exit is looked for between slices.
        if (!exited) wait = std::min(wait, stopSliceMilliseconds);
        pollfd fds[2];
        nfds_t count = 0;
        if (outRead) fds[count++] = {outRead.get(), POLLIN, 0};
        if (exited) fds[count++] = {exited.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno != EINTR) {
            result.ended = true;
            break;
        }
        if (outRead && !drain(outRead, result.output, bounds.outputLimit, over)) {
            outRead.reset();
            if (over) {
                result.ended = true;
                break;
            }
        }
        if (exited) {
            gone = ready > 0 && (fds[count - 1].revents & POLLIN);
        } else {
            siginfo_t info{};
            gone =
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        }
    }
    // What it wrote before it exited is all in the pipe by now.
    if (gone && outRead && !drain(outRead, result.output, bounds.outputLimit, over) && over) result.ended = true;
    // The child is not reaped yet, so its group is still its own: end it and
    // anything it left behind.
    ::kill(-pid, SIGKILL);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && !result.ended) {
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace brightnook::platform

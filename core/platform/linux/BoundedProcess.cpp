#include "core/platform/BoundedProcess.h"

#include "core/platform/Descriptor.h"
#include "core/platform/linux/SpawnArguments.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

// --- ending the child ------------------------------------------------------------------

// Whether the child has exited (it is not reaped), waiting up to `milliseconds`.
bool exitedWithin(pid_t pid, const Descriptor& exited, int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // Without a pidfd (an old kernel) the exit is looked for every few hundredths.
        if (exited) {
            pollfd fd{exited.get(), POLLIN, 0};
            (void)::poll(&fd, 1, static_cast<int>(left));
        } else {
            (void)::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, stopSliceMilliseconds)));
        }
    }
}

// Kills the child, which is not reaped yet, so that neither its pid nor its
// group can have been taken by another process: through its pidfd, which
// reaches it wherever it has moved, and then every process in its group.
void kill(pid_t pid, const Descriptor& exited) {
    if (!exited || ::syscall(SYS_pidfd_send_signal, exited.get(), SIGKILL, nullptr, 0) != 0) ::kill(pid, SIGKILL);
    ::kill(-pid, SIGKILL);
}

// --- the sandbox -----------------------------------------------------------------------

constexpr const char* systemSandboxProgram = "/usr/bin/bwrap";

struct SandboxState {
    std::mutex lock;
    std::optional<std::string> program;
    std::map<std::string, bool> works; // by sandbox program
};

SandboxState& sandboxState() {
    static SandboxState* const state = new SandboxState;
    return *state;
}

std::string sandboxProgram() {
    std::lock_guard guard(sandboxState().lock);
    return sandboxState().program.value_or(systemSandboxProgram);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The sandbox program's arguments up to the program it runs: new namespaces
// of every kind (the user's where it may), no capabilities, a session of its
// own, ended with its parent; the system's folders and `folders` read-only,
// /proc and /dev of its own, an empty /tmp.
std::vector<std::string> sandboxArguments(const std::vector<std::string>& folders) {
    std::vector<std::string> arguments = {"--unshare-all", "--die-with-parent", "--new-session", "--cap-drop",
                                          "ALL",           "--ro-bind",         "/usr",          "/usr"};
    // The top folders that are links into /usr on a merged system are the
    // same links there; where one is a folder of its own, it is bound.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        struct stat info {};
        if (::lstat(top, &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlink(top, target, sizeof target - 1);
            if (length <= 0) continue;
            arguments.insert(arguments.end(), {"--symlink", std::string(target, std::size_t(length)), top});
        } else if (S_ISDIR(info.st_mode)) {
            arguments.insert(arguments.end(), {"--ro-bind", top, top});
        }
    }
    // What the loader and the font library read, where the system has it.
    for (const char* shared : {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives",
                               "/etc/fonts", "/var/cache/fontconfig"})
        arguments.insert(arguments.end(), {"--ro-bind-try", shared, shared});
    arguments.insert(arguments.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    for (const std::string& folder : folders) arguments.insert(arguments.end(), {"--ro-bind", folder, folder});
    arguments.insert(arguments.end(), {"--chdir", "/"});
    return arguments;
}

// The folders the loader is told to look in for libraries besides the
// system's (LD_LIBRARY_PATH): a child that is given them needs
// them in its sandbox too.
std::vector<std::string> libraryFolders() {
    std::vector<std::string> folders;
    const char* paths = std::getenv("LD_LIBRARY_PATH");
    for (std::string_view rest = paths ? paths : ""; !rest.empty();) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string folder(rest.substr(0, colon));
        rest.remove_prefix(std::min(colon + 1, rest.size()));
        struct stat info {};
        if (folder.empty() || folder.front() != '/' || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        folders.push_back(folder);
    }
    return folders;
}

BoundedResult runChild(const std::string& executable, const std::vector<std::string>& arguments,
                       const ProcessBounds& bounds);

// A trial run of a program that does nothing, in the sandbox.
bool sandboxWorks(const std::string& program) {
    if (::access(program.c_str(), X_OK) != 0) return false;
    std::vector<std::string> arguments = sandboxArguments({});
    arguments.insert(arguments.end(), {"--", "/usr/bin/true"});
    ProcessBounds bounds;
    bounds.milliseconds = 10'000;
    bounds.environment.emplace();
    const BoundedResult trial = runChild(program, arguments, bounds);
    return trial.started && trial.exitCode == 0;
}

bool sandboxAvailable(const std::string& program) {
    std::lock_guard guard(sandboxState().lock);
    const auto known = sandboxState().works.find(program);
    if (known != sandboxState().works.end()) return known->second;
    const bool works = sandboxWorks(program);
    sandboxState().works.emplace(program, works);
    return works;
}

BoundedResult runChild(const std::string& executable, const std::vector<std::string>& arguments,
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
    // A session of its own: no terminal to read, write or type into, and a
    // group of its own, so whatever it starts there ends with it.
    ::posix_spawnattr_setflags(&settings.attributes,
                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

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
    // Not reaped yet: end it, wherever it went, and anything it left behind.
    kill(pid, exited);
    if (!gone && !exitedWithin(pid, exited, endGraceMilliseconds)) {
        // Held up in the kernel past every signal: the call keeps its bound,
        // and the child is reaped once it dies.
        result.ended = true;
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }).detach();
        return result;
    }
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

} // namespace

BoundedResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                const ProcessBounds& bounds) {
    if (!bounds.sandbox || executable.empty() || executable.front() != '/')
        return runChild(executable, arguments, bounds);
    const std::string program = sandboxProgram();
    if (!sandboxAvailable(program)) return runChild(executable, arguments, bounds);
    // Inside, the program is where it is outside, its links resolved.
    char* resolved = ::realpath(executable.c_str(), nullptr);
    if (!resolved) return runChild(executable, arguments, bounds);
    const std::string real(resolved);
    std::free(resolved);
    std::vector<std::string> folders = {folderOf(real)};
    folders.insert(folders.end(), bounds.sandbox->begin(), bounds.sandbox->end());
    const bool keepsLibraryPath = !bounds.environment ||
        std::find(bounds.environment->begin(), bounds.environment->end(), "LD_LIBRARY_PATH") !=
            bounds.environment->end();
    if (keepsLibraryPath) {
        const std::vector<std::string> libraries = libraryFolders();
        folders.insert(folders.end(), libraries.begin(), libraries.end());
    }
    std::vector<std::string> wrapped = sandboxArguments(folders);
    wrapped.emplace_back("--");
    wrapped.push_back(real);
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    BoundedResult result = runChild(program, wrapped, bounds);
    result.sandboxed = result.started;
    // The sandbox's keeper exits with 128 + the signal that ended the child
    // in it; told as the signal, as without a sandbox.
    if (result.exitCode > 128 && result.exitCode < 128 + NSIG) {
        result.signal = result.exitCode - 128;
        result.exitCode = -1;
    }
    return result;
}

bool sandboxAvailable() { return sandboxAvailable(sandboxProgram()); }

void setSandboxProgram(std::optional<std::string> path) {
    std::lock_guard guard(sandboxState().lock);
    sandboxState().program = std::move(path);
}

} // namespace brightnook::platform

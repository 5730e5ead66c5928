#include "core/platform/Process.h"

#include "core/platform/Descriptor.h"
#include "core/platform/linux/SpawnArguments.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brightnook::platform {
namespace {

bool makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole application
// unless it is ignored. Block it on this thread while we talk to the child, and swallow any
// SIGPIPE our own writes left pending before unblocking again.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            timespec zero{0, 0};
            while (::sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {}
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t previous_{};
    bool wasPending_ = false;
};

} // namespace

ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::optional<std::string>& input) {
    ProcessResult result;

    Descriptor outRead, outWrite, errRead, errWrite, inRead, inWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) return result;
    if (input && !makePipe(inRead, inWrite)) return result;

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return result;
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return result;
    }

    // dup2 onto 0/1/2 clears close-on-exec on the copies; every other descriptor of ours stays
    // close-on-exec and so never leaks into the child.
    if (input) {
        ::posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);

    // The child starts with every signal at its default action and none blocked, whatever the
    // application ignores or blocks itself.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    detail::SpawnArguments argv(executable, arguments);

    SigpipeGuard sigpipeGuard;

    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.argv(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) return result;
    result.started = true;

    // Our copies of the child's ends must go, or we would never see end-of-file.
    outWrite.reset();
    errWrite.reset();
    inRead.reset();

    std::size_t written = 0;
    if (input) {
        if (input->empty()) {
            inWrite.reset();
        } else {
            int flags = ::fcntl(inWrite.get(), F_GETFL);
            ::fcntl(inWrite.get(), F_SETFL, flags | O_NONBLOCK);
        }
    }

    char buffer[65536];
    while (outRead.get() >= 0 || errRead.get() >= 0 || inWrite.get() >= 0) {
        pollfd fds[3];
        int count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outRead.get() >= 0) {
            outIndex = count;
            fds[count++] = {outRead.get(), POLLIN, 0};
        }
        if (errRead.get() >= 0) {
            errIndex = count;
            fds[count++] = {errRead.get(), POLLIN, 0};
        }
        if (inWrite.get() >= 0) {
            inIndex = count;
            fds[count++] = {inWrite.get(), POLLOUT, 0};
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }

        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            if (fds[inIndex].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                inWrite.reset(); // the child closed its standard input or exited
            } else {
                ssize_t n = ::write(inWrite.get(), input->data() + written, input->size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    if (written == input->size()) inWrite.reset();
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    inWrite.reset(); // EPIPE and anything else: the child takes no more input
                }
            }
        }

        auto drain = [&](int index, Descriptor& fd, std::string& into) {
            if (index < 0 || fds[index].revents == 0) return;
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        };
        drain(outIndex, outRead, result.output);
        drain(errIndex, errRead, result.errorOutput);
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid) {
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    return result;
}

} // namespace brightnook::platform

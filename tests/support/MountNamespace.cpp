/*
 * Forks a child that gets its own mount namespace, with "/" made recursively private, runs a body
 * there and hands its exit status back to the parent. A one-byte status pipe tells the parent
 * whether the namespace was obtained. An optional second pipe carries the child's standard output.
 * The parent reads the status byte, drains output until the child closes its end, then reaps the
 * child. The mount helpers are meant to be called from inside the body.
 */
#include "MountNamespace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brightnook::test {

namespace {

// The byte the child sends once it knows whether it has its own namespace.
constexpr char kReady = 'y';
constexpr char kRefused = 'n';

// Retries on EINTR. Any other failure gives false.
bool writeByte(int fd, char byte) {
    for (;;) {
        const ssize_t wrote = ::write(fd, &byte, 1);
        if (wrote == 1) return true;
        if (wrote < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads until end of file; appends to `into` when given.
void drain(int fd, std::string* into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Stops at end of file, or on a read error other than EINTR. With a null `into` the bytes
        // are still read and dropped.
        if (got <= 0) return;
        if (into) into->append(buffer, static_cast<std::size_t>(got));
    }
}

[[noreturn]] void childMain(const std::function<int()>& body, int status, int out) {
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
    }
    // On refusal the child exits 0, so the parent tells this case apart only by the kRefused byte.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        writeByte(status, kRefused);
        _exit(0);
    }
    writeByte(status, kReady);
    ::close(status);
    // 253 marks an exception escaping `body`.
    int code = 255;
    try {
        code = body();
    } catch (...) {
        code = 253;
    }
    // _exit skips stdio flushing, so without this, buffered output would never reach the pipe.
    std::fflush(stdout);
    _exit(code);
}

} // namespace

int runInPrivateMounts(const std::function<int()>& body, std::string* output) {
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return -1;
    int out[2] = {-1, -1};
    if (output && ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(status[0]);
        ::close(status[1]);
        return -1;
    }
    // Flushing before fork keeps text buffered in the parent from being written twice, once by
    // each process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(status[0]);
        if (out[0] >= 0) ::close(out[0]);
        childMain(body, status[1], out[1]);
    }
    ::close(status[1]);
    // The parent drops its write ends so its reads see end of file once the child exits.
    if (out[1] >= 0) ::close(out[1]);
    if (pid < 0) {
        ::close(status[0]);
        if (out[0] >= 0) ::close(out[0]);
        return -1;
    }

    char answer = 0;
    ssize_t got;
    do {
        // got is 0 when the child closed the pipe without writing, as when it died early; the exit
        // status then decides.
        got = ::read(status[0], &answer, 1);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (out[0] >= 0) {
        // Output is drained before waitpid: a child writing more than the pipe holds would block
        // and never exit.
        drain(out[0], output);
        ::close(out[0]);
    }

    int wait = 0;
    while (::waitpid(pid, &wait, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // This is checked after reaping so no zombie child is left.
    if (got == 1 && answer == kRefused) return noPrivateMounts;
    return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

bool mountTmpfs(const std::string& at, long long bytes) {
    // For 16 MiB this gives "size=16777216,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("brightnook-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool bindMount(const std::string& from, const std::string& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool bindReadOnly(const std::string& folder) {
    // A plain bind ignores the read-only flag, so it takes a second remount of the bind itself.
    return bindMount(folder, folder) &&
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

} // namespace brightnook::test

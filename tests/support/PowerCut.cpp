/*
 * Runs a step in a forked child under a seccomp filter to see what happens at a chosen system
 * call. killedAtCall and killedAtCallWith use a filter that kills the child at a matching call,
 * and report whether SIGSYS ended it. HeldAtCall instead uses a user-notification filter and gets
 * its listener descriptor from the child over a Unix socket pair. This lets the parent suspend a
 * matching call, skip earlier matches, release the call, or kill the step while it is held. The
 * child's pid, the listener, and pidfds for the child and for the process making the held call are
 * shared by held, next, letGo, finish and the destructor.
 */
#include "PowerCut.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <utility>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brightnook::test {

namespace {

// Runs `step` in a child under `filter`; true when the filter killed it.
bool killedUnder(std::vector<sock_filter> filter, const std::function<void()>& step) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        // No-new-privileges must be set before an unprivileged process may install a filter. Exit
        // code 2 marks a failed install, which killedUnder reports as false since no signal ended
        // the child.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(2);
        step();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only SIGSYS counts, the signal a kill-process return sends. A normal exit or any other
    // signal gives false.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

} // namespace

bool killedAtCall(const std::vector<int>& calls, const std::function<void()>& step) {
    // Loads the call number, then for each listed call compares it; on a match control falls into
    // the kill, otherwise jf=1 skips it. For calls {a, b} this gives load, jeq a, kill, jeq b,
    // kill, allow.
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (int call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return killedUnder(std::move(filter), step);
}

namespace {

// The filter that matches one call with one argument value and ends in
// `onMatch`, letting everything else through.
std::vector<sock_filter> matchingCallWith(int call, int argument, std::uint64_t value, std::uint32_t onMatch) {
    // An argument is 64 bits, read as two 32-bit words (the low one first on
    // this machine's byte order).
    const auto at = static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * static_cast<unsigned>(argument));
    // Jump offsets count instructions to skip. A call mismatch skips 5 to the allow, a low-word
    // mismatch 3, a high-word mismatch 1. Only all three matching reach onMatch. Argument 2 is
    // read at args+16 and args+20.
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(value & 0xFFFFFFFFu), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(value >> 32), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, onMatch),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
}

} // namespace

bool killedAtCallWith(int call, int argument, std::uint64_t value, const std::function<void()>& step) {
    return killedUnder(matchingCallWith(call, argument, value, SECCOMP_RET_KILL_PROCESS), step);
}

// skip_ is how many matching calls are let through before one is held.
HeldAtCall::HeldAtCall(int call, int argument, std::uint64_t value, int skip, const std::function<void()>& step)
    : skip_(skip) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return;
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return;
    }
    if (pid_ == 0) {
        ::close(channel[0]);
        // The filter hands the matching call to the parent, which holds it.
        auto filter = matchingCallWith(call, argument, value, SECCOMP_RET_USER_NOTIF);
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(2);
        // Called through syscall(), because the listener flag needs the seccomp system call rather
        // than prctl. The result is the descriptor on which notifications are read.
        const int listener = static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (listener < 0) ::_exit(2);
        // The one-byte payload carries the listener as SCM_RIGHTS data, so the parent receives a
        // descriptor of its own for it.
        char byte = 0;
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
        // The listener is sent before the step runs, so the parent is ready to answer every
        // matching call.
        if (::sendmsg(channel[1], &message, 0) != 1) ::_exit(2);
        ::close(listener);
        ::close(channel[1]);
        step();
        ::_exit(0);
    }
    ::close(channel[1]);
    // A pidfd for the child lets held and finish poll for its end next to the listener.
    ended_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The listener, or nothing when the child failed before it sent one.
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Only a one-byte message with SCM_RIGHTS fills listener_. When the child exited before
    // sending, recvmsg reads 0 and listener_ is left unchanged.
    if (::recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC) == 1)
        if (cmsghdr* header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&listener_, CMSG_DATA(header), sizeof(int));
    ::close(channel[0]);
}

HeldAtCall::~HeldAtCall() {
    // The child is killed before the holder is released. A holder that is another process can
    // outlive it with its call still suspended.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        reap(status);
    }
    // A holder still held goes on, so that nothing waits for it for ever.
    if (holderEnded_ >= 0) {
        letHolderFinish();
        ::close(holderEnded_);
    }
    if (listener_ >= 0) ::close(listener_);
    if (ended_ >= 0) ::close(ended_);
}

// Kills only the direct child, leaving a call held in another process still held. True only when
// the child was reaped and ended by a signal.
bool HeldAtCall::killStepAlone() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    return reap(status) && WIFSIGNALED(status);
}

// Releases the held call, then answers each later notification until the holder's pidfd reports
// its end. Each poll may wait up to 120 s; a timeout gives false.
bool HeldAtCall::letHolderFinish() {
    if (holderEnded_ < 0 || listener_ < 0) return false;
    if (isHeld_ && !answer(heldId_)) return false;

    isHeld_ = false;
    bool listening = true; // until no process of the step's is left to make a call
    for (;;) {
        // A negative fd is ignored by poll, which drops the listener once it has hung up.
        pollfd watched[2] = {{holderEnded_, POLLIN, 0}, {listening ? listener_ : -1, POLLIN, 0}};
        const int ready = ::poll(watched, 2, 120000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (watched[0].revents & POLLIN) return true;
        if (watched[1].revents & POLLIN) {
            seccomp_notif call{};
            if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) answer(call.id);
            continue;
        }
        // Hang-up means no process under the filter is left to make a call.
        if (watched[1].revents & (POLLHUP | POLLERR)) listening = false;
    }
}

// The continue flag has the kernel run the call as if unfiltered. ENOENT counts as success.
bool HeldAtCall::answer(std::uint64_t id) {
    seccomp_notif_resp response{};
    response.id = id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // ENOENT: the child is gone, or the call was interrupted; nothing waits.
    return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response) == 0 || errno == ENOENT;
}

bool HeldAtCall::reap(int& status) {
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) return false;
    // Clearing pid_ makes later kills and reaps do nothing.
    pid_ = -1;
    return true;
}

// Waits up to 60 s per poll for a matching call, answering the first skip_ of them: skip 2 lets
// two run and holds the third. False when the child ends first or the wait times out.
bool HeldAtCall::held() {
    if (isHeld_) return true;
    if (pid_ <= 0 || listener_ < 0 || ended_ < 0) return false;
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {ended_, POLLIN, 0}};
        const int ready = ::poll(watched, 2, 60000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (watched[0].revents & POLLIN) {
            seccomp_notif call{};
            if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
                // EINTR and ENOENT on receive just retry the wait.
                if (errno == EINTR || errno == ENOENT) continue;
                return false;
            }
            if (skip_ > 0) {
                --skip_;
                if (!answer(call.id)) return false;
                continue;
            }
            heldId_ = call.id;
            isHeld_ = true;
            // The holder's pidfd is reopened only when a different process makes the held call.
            if (holder_ != static_cast<pid_t>(call.pid)) {
                if (holderEnded_ >= 0) ::close(holderEnded_);
                holder_ = static_cast<pid_t>(call.pid);
                holderEnded_ = static_cast<int>(::syscall(SYS_pidfd_open, holder_, 0));
            }
            return true;
        }
        // Readiness of the listener is checked first, so a pending call is taken before an end is
        // noticed.
        if (watched[1].revents & POLLIN) return false; // it ended first
    }
}

bool HeldAtCall::next() {
    // skip_ is spent by the first hold, so the next match is held at once.
    if (!isHeld_ || !answer(heldId_)) return false;
    isHeld_ = false;
    return held();
}

// Like killStepAlone, without a result.
void HeldAtCall::killStep() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    reap(status);
}

// Releases the call without waiting for another.
bool HeldAtCall::letGo() {
    if (!isHeld_ || !answer(heldId_)) return false;
    isHeld_ = false;
    return true;
}

// Releases the held call and answers every later one until the child's pidfd is readable, then
// reaps it. True only for exit status 0, so a child that failed to install its filter (exit 2)
// gives false.
bool HeldAtCall::finish() {
    if (pid_ <= 0) return false;
    if (isHeld_ && !answer(heldId_)) return false;
    isHeld_ = false;
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {ended_, POLLIN, 0}};
        const int ready = ::poll(watched, 2, 60000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (watched[0].revents & POLLIN) {
            seccomp_notif call{};
            if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) answer(call.id);
            continue;
        }
        if (watched[1].revents & POLLIN) break;
    }
    int status = 0;
    return reap(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace brightnook::test

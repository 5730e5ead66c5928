// A power cut at an exact point of a step: the step runs in a child that the
// system kills the moment it makes one of the given system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace brightnook::test {

// Runs `step` in a forked child killed at its first call of any of `calls`
// (SYS_ numbers); true when the child died so.
bool killedAtCall(const std::vector<int>& calls, const std::function<void()>& step);

// The same at the first call of `call` whose argument `argument` (counted
// from 0) is `value`: one write among others, told by its length, say.
bool killedAtCallWith(int call, int argument, std::uint64_t value, const std::function<void()>& step);

// A step held at an exact point: it runs in a forked child that the system
// stops on entering one of its system calls until the test lets it go on,
// so that the test can act exactly then (another process's work, say).
class HeldAtCall {
public:
    // Starts `step` in a child held at the call of `call` whose argument
    // `argument` (counted from 0) is `value`, the first `skip` such calls
    // let through.
    HeldAtCall(int call, int argument, std::uint64_t value, int skip, const std::function<void()>& step);
    HeldAtCall(const HeldAtCall&) = delete;
    HeldAtCall& operator=(const HeldAtCall&) = delete;
    ~HeldAtCall(); // a child still running is killed

    // Waits (up to a minute) until the child is held there; false when it
    // ended or failed before it got there.
    bool held();
    // Lets the held call go on and waits until the child is held at the
    // next such call, as held().
    bool next();
    // Lets it go on through every later call and waits for it to end; true
    // when it ended by itself with status 0.
    bool finish();
    // Kills the step's own process, as a power cut of the app would, while
    // a process it started (a script, say) stays held at the call.
    void killStep();
    // Lets the held call go on, waiting for nothing: for a call held after
    // killStep(). (A later such call is held until this object is gone, and
    // then fails.)
    bool letGo();

    // The process that made the held call (the step's own, or one it started).
    pid_t holder() const { return holder_; }
    pid_t process() const { return pid_; }
    // Kills the step's own process alone while the call stays held: what it
    // started runs on, as after a crash or a force quit.
    bool killStepAlone();
    // Lets the held call go on, and every later one, until the process that
    // made it ends (up to two minutes); true when it ended.
    bool letHolderFinish();

private:
    pid_t pid_ = -1;
    int listener_ = -1;
    int ended_ = -1; // a pidfd of the child
    pid_t holder_ = -1;
    int holderEnded_ = -1; // a pidfd of the holder
    std::uint64_t heldId_ = 0;
    bool isHeld_ = false;
    int skip_ = 0;
    bool answer(std::uint64_t id); // the call goes on as the child made it
    bool reap(int& status);
};

} // namespace brightnook::test

// A power cut at an exact point of a step: the step runs in a child that the
// system kills the moment it makes one of the given system calls.
#pragma once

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

} // namespace brightnook::test

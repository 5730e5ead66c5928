// Processors this process may run on, and threads of our own.
#pragma once

#include <cstddef>
#include <functional>

namespace brightnook::platform {

// The number of processors the process is allowed to run on (its CPU
// affinity, so `taskset` is honoured); at least 1.
int activeProcessorCount();

// Starts `body` on a detached thread with the given stack size. Returns false
// when the thread could not be created; `body` is then never run. Nothing the
// body throws leaves the thread.
bool startThread(std::function<void()> body, std::size_t stackSize = 1 << 20);

} // namespace brightnook::platform

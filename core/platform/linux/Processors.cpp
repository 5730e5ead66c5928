/*
 * Counts the processors this process may run on and starts detached threads that run a given
 * function, catching anything the function throws.
 */
#include "core/platform/Processors.h"

#include <algorithm>
#include <limits.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace brightnook::platform {

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can allow fewer CPUs than are online. The online count is the fallback,
    // and 1 is the last resort, so the result is always at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

void* threadEntry(void* argument) {
    // Takes ownership of the function startThread allocated, so it is deleted when the body
    // returns or throws.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    try {
        (*body)();
    } catch (...) {
        // Nothing a body throws may leave its thread.
    }
    return nullptr;
}

} // namespace

bool startThread(std::function<void()> body, std::size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A requested stack size below PTHREAD_STACK_MIN, including 0, is raised to that minimum.
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));

    // Allocated on the heap so it outlives this call. The new thread owns it on success; on
    // failure it is deleted below.
    auto* argument = new std::function<void()>(std::move(body));
    pthread_t thread;
    const int failure = pthread_create(&thread, &attributes, threadEntry, argument);
    pthread_attr_destroy(&attributes);
    if (failure != 0) {
        delete argument;
        return false;
    }
    return true;
}

} // namespace brightnook::platform

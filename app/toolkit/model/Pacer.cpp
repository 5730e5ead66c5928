#include "app/toolkit/model/Pacer.h"

#include <ctime>

namespace brightnook {
namespace {

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

Pacer::Pacer(double seconds, Clock clock)
    : clock_(clock ? std::move(clock) : Clock(monotonicNanoseconds)),
      interval_(seconds > 0 ? (seconds < 1.8e10 ? static_cast<std::uint64_t>(seconds * 1e9) : UINT64_MAX) : 0) {}

bool Pacer::allow() {
    std::lock_guard guard(lock_);
    const std::uint64_t now = clock_();
    // A clock that is still below the interval (a machine just booted, a test
    // clock at 0) must not hold back the first report.
    if (reported_ && now - last_ < interval_) return false;
    reported_ = true;
    last_ = now;
    return true;
}

} // namespace brightnook

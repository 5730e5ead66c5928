// Lets progress reports through at most once per interval, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace brightnook {

class Pacer final {
public:
    // The monotonic time in nanoseconds (CLOCK_MONOTONIC unless a test passes its own).
    using Clock = std::function<std::uint64_t()>;

    // `seconds` must be finite and not negative; the fraction of a nanosecond is dropped.
    explicit Pacer(double seconds, Clock clock = {});

    // True when a report may go out now; at most one caller per interval is told true.
    bool allow();

private:
    std::mutex lock_;
    Clock clock_;
    std::uint64_t interval_ = 0;
    std::uint64_t last_ = 0;
    bool reported_ = false; // no report yet: the first call always passes
};

} // namespace brightnook

#include "app/toolkit/model/Pacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace brightnook {
namespace {

// A virtual clock in nanoseconds that the test moves by hand.
struct ManualClock {
    std::uint64_t now = 0;
    Pacer::Clock function() {
        return [this] { return now; };
    }
};

TEST(Pacer, FirstReportPassesEvenWhenTheClockIsBelowTheInterval) {
    // The clock starts at 0, below the interval: the first report still goes out.
    ManualClock clock;
    Pacer pacer(0.12, clock.function());
    EXPECT_TRUE(pacer.allow());
    EXPECT_FALSE(pacer.allow());
}

TEST(Pacer, LetsOneReportThroughPerInterval) {
    ManualClock clock;
    clock.now = 5'000'000'000;
    Pacer pacer(0.12, clock.function());
    struct Step {
        std::uint64_t advance;
        bool allowed;
    };
    const std::vector<Step> steps{
        {0, true},            // first
        {119'999'999, false}, // 1 ns short of the interval
        {1, true},            // exactly the interval since the last allowed one
        {60'000'000, false},  // dropped reports do not move `last`
        {60'000'000, true},
        {1'000'000'000, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock.now += steps[i].advance;
        EXPECT_EQ(pacer.allow(), steps[i].allowed) << "step " << i;
    }
}

TEST(Pacer, ZeroIntervalAllowsEveryCall) {
    ManualClock clock;
    Pacer pacer(0, clock.function());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pacer.allow());
}

TEST(Pacer, FourThreadsShareOneBudget) {
    // 0.12 s over about half a second: a handful of reports in all, never one per thread per interval.
    Pacer pacer(0.12);
    std::atomic<int> allowed{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                if (pacer.allow()) ++allowed;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto& thread : threads) thread.join();
    // 500 ms / 120 ms: the first report plus four more at most.
    EXPECT_GE(allowed.load(), 3);
    EXPECT_LE(allowed.load(), 5);
}

} // namespace
} // namespace brightnook

// The watchdog against real threads and real time. Limits are short; one test
// checks the real 5 s limit shortened to 1 s by a held-up path.
#include "core/foundation/Patience.h"
#include "core/platform/Processors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

using namespace brightnook;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Holds a body until the test lets it go, and tells the test when it ended.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool ended = false;

    void release() {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        changed.notify_all();
    }
    void waitOpen() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return open; });
    }
    void end() {
        {
            std::lock_guard guard(lock);
            ended = true;
        }
        changed.notify_all();
    }
    bool waitEnded(std::chrono::milliseconds most) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, most, [this] { return ended; });
    }
};

class PatienceTest : public ::testing::Test {
protected:
    void SetUp() override { Patience::startOver(); }
    void TearDown() override { Patience::startOver(); }
};

// Generous upper bounds: sanitizer builds on a busy machine wake late.
constexpr double lateness = 0.6;

} // namespace

TEST_F(PatienceTest, QuickBodyGivesItsValueAndRecordsNothing) {
    const auto start = Clock::now();
    EXPECT_EQ(Patience::run("/quick", 0.5, [](Patience&) { return std::string("done"); }), "done");
    EXPECT_LT(secondsSince(start), 0.5);
    // A body without a value still tells finishing from abandonment.
    EXPECT_TRUE(Patience::run("/void", 0.5, [](Patience&) {}).has_value());
    // A body that finds nothing is a present result holding nothing.
    auto nothing = Patience::run("/none", 0.5, [](Patience&) -> std::optional<int> { return std::nullopt; });
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->has_value());
    EXPECT_TRUE(Patience::stuck().empty());
    EXPECT_EQ(Patience::currentLimit(), Patience::limit);
}

TEST_F(PatienceTest, SilentBodyIsAbandonedAndLaterEndsWithoutEffect) {
    Patience::heldUp("/earlier");
    auto gate = std::make_shared<Gate>();
    auto sawAbandoned = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<std::vector<int>>(1000, 7); // owned by the body, used after abandonment

    const auto start = Clock::now();
    // A limit of 0.4 s is kept although the list is not empty.
    auto result = Patience::run("/silent", 0.4, [gate, sawAbandoned, state](Patience& patience) {
        gate->waitOpen();
        sawAbandoned->store(patience.isAbandoned());
        int sum = 0;
        for (int value : *state) sum += value;
        gate->end();
        return sum;
    });
    const double waited = secondsSince(start);

    EXPECT_FALSE(result.has_value());
    EXPECT_GE(waited, 0.4);
    EXPECT_LT(waited, 0.4 + 0.2 + lateness);
    EXPECT_EQ(Patience::stuck(), (std::vector<std::string>{"/earlier", "/silent"}));
    // Counted while it runs on, so that quitting does not wait for it.
    EXPECT_GE(Patience::threadsGivenUpOn(), 1);

    gate->release();
    ASSERT_TRUE(gate->waitEnded(5000ms));
    EXPECT_TRUE(sawAbandoned->load());
    EXPECT_EQ(Patience::stuck().size(), 2u);
    // It counts itself out as it ends, right after the body.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Patience::threadsGivenUpOn() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Patience::threadsGivenUpOn(), 0);
}

TEST_F(PatienceTest, BeatingBodyRunsPastItsLimit) {
    const auto start = Clock::now();
    auto result = Patience::run("/busy", 0.5, [](Patience& patience) {
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(50ms);
            patience.beat();
        }
        return patience.isAbandoned() ? -1 : 42;
    });
    EXPECT_GE(secondsSince(start), 1.5);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(Patience::stuck().empty());
}

TEST_F(PatienceTest, SamePathAbandonedTwiceStandsTwice) {
    auto gate = std::make_shared<Gate>();
    for (int round = 0; round < 2; ++round)
        EXPECT_FALSE(Patience::run("/twice", 0.2, [gate](Patience&) {
            gate->waitOpen();
            return 1;
        }));
    EXPECT_EQ(Patience::stuck(), (std::vector<std::string>{"/twice", "/twice"}));
    gate->release();
}

TEST_F(PatienceTest, HeldUpPathShortensTheFullLimitToOneSecond) {
    Patience::heldUp("/Volumes/Gone");
    EXPECT_EQ(Patience::currentLimit(), 1.0);

    auto gate = std::make_shared<Gate>();
    const auto start = Clock::now();
    EXPECT_FALSE(Patience::run("/slow", Patience::limit, [gate](Patience&) {
        gate->waitOpen();
        return 1;
    }));
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 1.25 + lateness);
    gate->release();

    Patience::startOver();
    EXPECT_EQ(Patience::currentLimit(), Patience::limit);
}

TEST_F(PatienceTest, LimitIsFixedWhenTheCallStarts) {
    // Another call records a path while this one waits: this one keeps its
    // full 2 s and its body, silent for 1.4 s, still delivers.
    std::thread other([] {
        std::this_thread::sleep_for(100ms);
        Patience::heldUp("/elsewhere");
    });
    auto result = Patience::run("/long", 2.0, [](Patience&) {
        std::this_thread::sleep_for(1400ms);
        return 5;
    });
    other.join();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(Patience::stuck(), std::vector<std::string>{"/elsewhere"});
}

TEST_F(PatienceTest, ThrowingBodyGivesNothingAndIsNotHeldUp) {
    auto result = Patience::run("/throws", 0.5, [](Patience&) -> int { throw std::runtime_error("bad"); });
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(Patience::stuck().empty());
}

TEST_F(PatienceTest, NoThreadMeansNoResult) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer stops a forked child that starts threads";
#endif
    // A user allowed no more processes cannot start the body's thread.
    const int status = test::runAsNobody([] {
        if (::geteuid() == 0) return 10; // could not drop root: the limit would not bind
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 11;
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const auto result = Patience::run("/nothread", 0.5, [ran](Patience&) {
            ran->store(true);
            return 1;
        });
        if (result.has_value() || ran->load()) return 12;
        return Patience::stuck().empty() ? 0 : 13;
    });
    if (status == 10) GTEST_SKIP() << "needs root to drop to another user";
    EXPECT_EQ(status, 0);
}

TEST(ProcessorsTest, ActiveCountFollowsTheAffinityMask) {
    EXPECT_GE(platform::activeProcessorCount(), 1);
    int seen = 0;
    std::thread pinned([&seen] {
        cpu_set_t one;
        CPU_ZERO(&one);
        const int current = sched_getcpu();
        CPU_SET(current >= 0 ? current : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) seen = platform::activeProcessorCount();
    });
    pinned.join();
    EXPECT_EQ(seen, 1);
}

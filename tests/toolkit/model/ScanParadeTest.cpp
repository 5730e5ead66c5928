/*
 * Tests ScanParade against a virtual clock, so its stepping, tick beats, stride, progress and
 * finish can be checked without real waiting. The fixture gives the parade a shared VirtualClock,
 * a callback that records each app shown with its progress and the clock time, and a tick callback
 * that records each rate. A test fills parade->line and sets total and done as needed. It then
 * advances the clock and compares what was recorded.
 */
#include "app/toolkit/model/ScanParade.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace brightnook {
namespace {

// Virtual time: timers fire in order of their due time as the test advances the clock.
class VirtualClock final : public ScanParade::Clock {
public:
    double now() override { return now_; }
    // Each timer gets a sequence number, so timers due at the same instant fire in the order they
    // were scheduled. The context is kept in a QPointer, so a timer whose context object has been
    // destroyed is dropped without firing.
    void after(double seconds, QObject* context, std::function<void()> fire) override {
        timers_.push_back({now_ + seconds, sequence_++, context, std::move(fire)});
    }
    void advance(double seconds) {
        const double target = now_ + seconds;
        for (;;) {
            // The earliest timer is searched for again on every pass rather than sorted once,
            // because firing a timer can schedule new ones that fall due before target.
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            // The 1e-9 slack lets a timer due exactly at target still fire when sums such as 0.11
            // * 9 round a hair above it.
            if (next == timers_.end() || next->due > target + 1e-9) break;
            // The timer is moved out and erased before it fires, because fire may push_back into
            // timers_ and invalidate the iterator.
            Timer timer = std::move(*next);
            timers_.erase(next);
            now_ = std::max(now_, timer.due);
            if (timer.context) timer.fire();
        }
        // The clock ends at target even when no timer was due, so now() reads the full advance.
        now_ = target;
    }

private:
    struct Timer {
        double due;
        std::uint64_t sequence;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    double now_ = 100; // any origin: the parade measures from its own start
    std::uint64_t sequence_ = 0;
    std::vector<Timer> timers_;
};

// Builds an app whose url, name and bundleID all come from the one name; tests compare apps by
// name only.
InstalledApp app(const std::string& name) {
    InstalledApp result;
    result.url = "/Applications/" + name + ".app";
    result.name = name;
    result.bundleID = "com.example." + name;
    return result;
}

struct Shown {
    std::string name;
    double progress;
    // Clock time of the show, used to check progress against the elapsed time.
    double at;
};

class ScanParadeTest : public ::testing::Test {
protected:
    std::unique_ptr<ScanParade> make() {
        return std::make_unique<ScanParade>(
            [this](const InstalledApp& a, double progress) {
                shown.push_back({a.name, progress, clock->now()});
            },
            clock, [this](float rate) { ticks.push_back(rate); });
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<Shown> shown;
    std::vector<float> ticks;
};

// An empty line lets timers pass without showing, beating or ticking. The parade starts stepping
// once the first app is appended.
TEST_F(ScanParadeTest, StepsDoNothingBeforeTheFirstApp) {
    auto parade = make();
    clock->advance(0.5);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(parade->beats(), 0);
    EXPECT_TRUE(ticks.empty());
    EXPECT_FALSE(parade->position().has_value());

    parade->line.push_back(app("Alpha"));
    clock->advance(0.11);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].name, "Alpha");
    EXPECT_TRUE(ticks.empty());
    clock->advance(0.11); // the second step ticks, in the closed range 0.85…1.3
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_GE(ticks[0], 0.85f);
    EXPECT_LE(ticks[0], 1.3f);
}

TEST_F(ScanParadeTest, FirstStepRunsAtOnceAndTicksFallOnEvenBeats) {
    auto parade = make();
    parade->line = {app("A")};
    clock->advance(0);
    ASSERT_EQ(shown.size(), 1u);
    // The first step runs at 0, and nine more follow at 0.11 s apart, which makes 10 beats. Ticks
    // fall on beats 2, 4, 6, 8 and 10, which makes 5.
    clock->advance(0.11 * 9 + 0.001);
    EXPECT_EQ(parade->beats(), 10);
    EXPECT_EQ(ticks.size(), 5u);
    for (const Shown& s : shown) EXPECT_EQ(s.name, "A"); // one app: shown again every step
}

TEST(ScanParadeStride, AboutOneTwentiethOfTheTotal) {
    // Computed in double precision and truncated: 60 and 1000 fall just short.
    struct Case {
        int total;
        std::size_t stride;
    };
    // The stride never drops below 1, even for a total of 0. It reaches 2 at a total of 40.
    for (const Case& c : std::vector<Case>{{0, 1}, {1, 1}, {39, 1}, {40, 2}, {60, 2}, {100, 5}, {1000, 49}})
        EXPECT_EQ(ScanParade::stride(c.total), c.stride) << c.total;
}

TEST_F(ScanParadeTest, WalksTheLineByStride) {
    auto parade = make();
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) parade->line.push_back(app(name));
    // With 7 apps and a stride of 2, the indices run 0, 2, 4, 6 and then wrap to 8 mod 7 = 1 and
    // then 3. That gives six steps in 0.55 s: one at once and five more.
    parade->total = 60; // stride 2
    clock->advance(0.11 * 5);
    std::vector<std::string> names;
    for (const Shown& s : shown) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "E", "G", "B", "D"}));
}

TEST_F(ScanParadeTest, ProgressFollowsTheRampAndTheCount) {
    auto parade = make();
    for (int i = 0; i < 10; ++i) parade->line.push_back(app("App" + std::to_string(i)));
    parade->total = 10;
    parade->done = 10; // everything is done at once
    // The clock starts at 100 and the ramp reaches 1 at 2.2 s, so after 1.1 s it stands at 1.1 /
    // 2.2 = 0.5. That holds even though done equals total.
    clock->advance(1.1 + 1e-6);
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back().progress, 0.5, 1e-6); // the ramp, not the count
    for (const Shown& s : shown) EXPECT_LE(s.progress, (s.at - 100) / 2.2 + 1e-9);

    parade->done = 2; // the count holds the ring back too
    clock->advance(1.5);
    // At 2.6 s the ramp is past 1, so progress is done / total = 2 / 10.
    EXPECT_NEAR(shown.back().progress, 0.2, 1e-9);
}

TEST_F(ScanParadeTest, FinishWaitsForTheMinimumTimeThenStops) {
    struct Case {
        double scanTime;
        double expectedWait;
    };
    // Whatever the scan time, finish waits until 2.2 s from the start. A 0.5 s scan waits 1.7 s
    // more, and a 3.0 s scan finishes at once.
    for (const Case& c : std::vector<Case>{{0.5, 1.7}, {3.0, 0}}) {
        shown.clear();
        auto parade = make();
        parade->line = {app("A"), app("B")};
        clock->advance(c.scanTime);
        const double asked = clock->now();
        double finishedAt = -1;
        parade->finish([&] { finishedAt = clock->now(); });
        clock->advance(c.expectedWait);
        ASSERT_GE(finishedAt, 0) << c.scanTime;
        EXPECT_NEAR(finishedAt - asked, c.expectedWait, 1e-6) << c.scanTime;
        const std::size_t steps = shown.size();
        const int beats = parade->beats();
        // An app appended after finish must bring no new step and no new beat.
        parade->line.push_back(app("C"));
        clock->advance(1);
        EXPECT_EQ(shown.size(), steps) << "no step after finish";
        EXPECT_EQ(parade->beats(), beats);
    }
}

TEST_F(ScanParadeTest, AParadeThatGoesAwayStopsMarching) {
    auto parade = make();
    parade->line = {app("A")};
    clock->advance(0.2);
    const std::size_t steps = shown.size();
    // The parade is destroyed while its timers are still queued. The clock must then show nothing
    // more.
    parade.reset();
    clock->advance(1);
    EXPECT_EQ(shown.size(), steps);
}

} // namespace
} // namespace brightnook

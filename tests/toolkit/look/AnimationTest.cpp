/*
 * Checks the animation toolkit against closed-form numbers and sampled motion. It covers the
 * spring coefficients derived from response and damping fraction, how a spring's motion overshoots
 * or settles, and the easing curves. It also covers an AnimatedValue being retargeted midway or
 * counting up after a delay, and a FrameTimer that ticks until its callback returns false.
 */
#include "app/toolkit/look/Animation.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace brightnook {
namespace {

TEST(Spring, CoefficientsFollowResponseAndDamping) {
    const Spring spring{0.5, 0.8};
    // With response 0.5 the stiffness is (2π / 0.5)² = (4π)² ≈ 157.9, and with damping fraction
    // 0.8 the damping is 4π · 0.8 / 0.5 ≈ 20.1.
    EXPECT_NEAR(spring.stiffness(), std::pow(2 * std::numbers::pi / 0.5, 2), 1e-9);
    EXPECT_NEAR(spring.damping(), 4 * std::numbers::pi * 0.8 / 0.5, 1e-9);
}

TEST(Spring, MotionByDampingFraction) {
    struct Case {
        Spring spring;
        bool overshoots;
    };
    // The cases split at a damping fraction of 1: at 1 or above the motion never passes the
    // target, and below 1 it peaks above it.
    const std::vector<Case> cases{
        {{0.4, 1.0}, false}, // critical: the progress capsule's bar
        {{0.6, 1.4}, false}, // overdamped
        {{0.25, 0.6}, true}, // the check circle's bounce
        {{0.6, 0.75}, true}, // the celebration's entrance
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.spring.value(0), 0, 1e-12);
        double peak = 0, previous = 0;
        bool monotone = true;
        // Samples every millisecond for 3 s; only a drop larger than 1e-12 counts against
        // monotony, so rounding noise does not.
        for (double t = 0; t <= 3; t += 0.001) {
            const double v = c.spring.value(t);
            peak = std::max(peak, v);
            if (v < previous - 1e-12) monotone = false;
            previous = v;
        }
        EXPECT_EQ(peak > 1 + 1e-6, c.overshoots) << c.spring.response << "/" << c.spring.dampingFraction;
        EXPECT_EQ(monotone, !c.overshoots) << c.spring.response << "/" << c.spring.dampingFraction;
        const double settle = c.spring.settlingDuration();
        EXPECT_GT(settle, 0);
        EXPECT_LT(settle, 5);
        // From the settling duration on, the value must stay within about 0.1% of the target for
        // two more seconds.
        for (double t = settle; t < settle + 2; t += 0.01) EXPECT_NEAR(c.spring.value(t), 1, 1.01e-3);
    }
}

TEST(Spring, VelocityIsTheDerivativeOfTheDisplacement) {
    for (const Spring spring : {Spring{0.5, 0.5}, Spring{0.5, 1.0}, Spring{0.5, 2.0}}) {
        for (double t : {0.0, 0.05, 0.2, 0.7}) {
            const double h = 1e-6;
            // A forward difference with a step of 1e-6, starting from displacement 1 and velocity
            // 3, and compared within a relative tolerance of 1e-3.
            const double numeric =
                (spring.evolve(1, 3, t + h).displacement - spring.evolve(1, 3, t + 0 * h).displacement) / h;
            EXPECT_NEAR(spring.evolve(1, 3, t).velocity, numeric, 1e-3 * std::max(1.0, std::abs(numeric)));
        }
        EXPECT_NEAR(spring.evolve(1, 3, 0).displacement, 1, 1e-12);
        EXPECT_NEAR(spring.evolve(1, 3, 0).velocity, 3, 1e-9);
    }
}

TEST(Ease, Curves) {
    for (Ease curve : {Ease::linear, Ease::easeIn, Ease::easeOut, Ease::easeInOut}) {
        EXPECT_NEAR(ease(curve, 0), 0, 1e-9);
        EXPECT_NEAR(ease(curve, 1), 1, 1e-9);
        EXPECT_NEAR(ease(curve, -1), 0, 1e-9); // clamped
        EXPECT_NEAR(ease(curve, 2), 1, 1e-9);
        double previous = 0;
        for (double x = 0; x <= 1; x += 0.01) {
            EXPECT_GE(ease(curve, x), previous - 1e-9);
            previous = ease(curve, x);
        }
    }
    EXPECT_NEAR(ease(Ease::linear, 0.3), 0.3, 1e-12);
    EXPECT_NEAR(ease(Ease::easeInOut, 0.5), 0.5, 1e-6);
    EXPECT_LT(ease(Ease::easeIn, 0.5), 0.4);
    EXPECT_GT(ease(Ease::easeOut, 0.5), 0.6);
}

TEST(AnimatedValue, RetargetingMidwayKeepsTheMotionSmooth) {
    AnimatedValue value(0);
    value.animate(100, Spring{0.5, 1.0}, 10.0);
    const double before = value.value(10.2);
    // The slope over the last millisecond before retargeting, which the new motion must continue
    // within 5%.
    const double slope = (value.value(10.2) - value.value(10.199)) / 0.001;
    value.animate(0, Spring{0.5, 1.0}, 10.2);
    EXPECT_NEAR(value.value(10.2), before, 1e-9);                                        // no jump
    EXPECT_NEAR((value.value(10.201) - value.value(10.2)) / 0.001, slope, slope * 0.05); // no kink
    EXPECT_TRUE(value.isAnimating(10.3));
    EXPECT_NEAR(value.value(20), 0, 1e-6);
    EXPECT_FALSE(value.isAnimating(20));
}

TEST(AnimatedValue, EaseWithDelayCountsUp) {
    // The celebration's figure: ease-out over 1.9 s after 0.25 s.
    AnimatedValue counted(0);
    // With the start at 1.0 and a delay of 0.25, the count runs from 1.25 to 3.15. At 2.0 it is
    // 0.75 / 1.9 ≈ 39% through, and ease-out puts it past half.
    counted.animate(5000, Ease::easeOut, 1.9, 1.0, 0.25);
    EXPECT_EQ(counted.value(1.2), 0); // still waiting
    EXPECT_GT(counted.value(2.0), 2500);
    EXPECT_LT(counted.value(2.0), 5000);
    EXPECT_EQ(counted.value(3.15), 5000);
    EXPECT_FALSE(counted.isAnimating(3.2));
    counted.set(7);
    EXPECT_EQ(counted.value(0), 7);
}

TEST(FrameTimer, TicksUntilItsFrameSaysTheMotionIsOver) {
    int frames = 0;
    int last = 3;
    // The frame counter is never reset, so the first run stops on frame 3 and the second run,
    // started at 3, stops at 5.
    FrameTimer timer([&] { return ++frames < last; });
    EXPECT_FALSE(timer.isActive());
    timer.start();
    // Runs the event loop for up to 30 s until the timer stops itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }, 30000));
    EXPECT_EQ(frames, 3);
    last = 5;
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer.isActive(); }, 30000));
    EXPECT_EQ(frames, 5);
}

} // namespace
} // namespace brightnook

#include "core/platform/Process.h"

#include <gtest/gtest.h>

#include <csignal>

using brightnook::platform::runProcess;

namespace {

// The test main ignores SIGPIPE; the core must survive without that.
class DefaultSigpipe {
public:
    DefaultSigpipe() : previous_(std::signal(SIGPIPE, SIG_DFL)) {}
    ~DefaultSigpipe() { std::signal(SIGPIPE, previous_); }

private:
    void (*previous_)(int);
};

} // namespace

TEST(Process, InputOutputAndErrorTravelWholeAtOnce) {
    // More than any pipe buffer in every direction at the same time.
    std::string input(3 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>(i / 4096);
    auto result = runProcess("/bin/sh", {"-c", "tee /dev/stderr; exit 3"}, input);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.output, input);
    EXPECT_EQ(result.errorOutput, input);
}

TEST(Process, ChildThatStopsReadingEarlyLeavesUsAlive) {
    DefaultSigpipe sigpipe;
    std::string input(4 << 20, 'y');
    auto result = runProcess("/bin/sh", {"-c", "head -c 10 >/dev/null; echo done"}, input);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "done\n");
}

TEST(Process, OutcomesOfTheChild) {
    auto noInput = runProcess("/bin/sh", {"-c", "cat; echo end"});
    EXPECT_EQ(noInput.output, "end\n"); // standard input is the null device

    auto killed = runProcess("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    auto missing = runProcess("/nonexistent/tool", {});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.exitCode, -1);
}

TEST(Process, ChildGetsDefaultSignalActions) {
    // Ignored here (by the test main), yet the child dies of it.
    auto result = runProcess("/bin/sh", {"-c", "kill -PIPE $$"});
    EXPECT_EQ(result.signal, SIGPIPE);
}

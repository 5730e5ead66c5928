// Entry point of the non-GUI test suites.
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A child that exits early must not kill the suite through a write to its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

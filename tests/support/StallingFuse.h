// A mounted helper file system whose folder "slow" blocks when listed (see
// support/fuse/StallingFuseHelper.c), for tests of folders the system holds
// up. The mount always goes away with the object, even when a test fails.
#pragma once

#include <string>
#include <sys/types.h>

namespace brightnook::test {

class StallingFuse final {
public:
    // What the helper file system holds (see support/fuse/StallingFuseHelper.c).
    enum class Layout {
        usual,       // data.bin, small.txt and the folder "slow" that blocks
        stalledRoot, // the same, and the root listing blocks too
        heldLinks,   // a file with two links; reading one folder that holds it blocks
    };

    // Mounts at `mountPoint` (an existing empty folder). With `stallRoot` the
    // root listing blocks too. Check mounted() before use.
    explicit StallingFuse(std::string mountPoint, bool stallRoot = false);
    StallingFuse(std::string mountPoint, Layout layout);
    ~StallingFuse();
    StallingFuse(const StallingFuse&) = delete;
    StallingFuse& operator=(const StallingFuse&) = delete;

    bool mounted() const { return mounted_; }
    // Why mounting failed, for a skip or failure message.
    const std::string& problem() const { return problem_; }
    const std::string& mountPoint() const { return mountPoint_; }

    // The helper program built beside the fixtures.
    static std::string helperPath();
    // True when this machine can mount FUSE file systems at all (/dev/fuse).
    static bool available();

    // With Layout::heldLinks: lets the blocked entry in "held" fail, so the
    // reading of that folder ends.
    void release();

    // Ends the helper and detaches the mount; blocked listings then fail.
    void unmount();

private:
    std::string mountPoint_;
    pid_t helper_ = -1;
    bool mounted_ = false;
    std::string problem_;
};

} // namespace brightnook::test

// Skips the test where FUSE is missing; in CI a helper that cannot mount fails it.
#define BRIGHTNOOK_REQUIRE_STALLING_FUSE(fuse)                                              \
    do {                                                                                    \
        if (!::brightnook::test::StallingFuse::available()) GTEST_SKIP() << "no /dev/fuse"; \
        if (!(fuse).mounted()) {                                                            \
            if (::brightnook::test::inCI()) FAIL() << (fuse).problem();                     \
            GTEST_SKIP() << (fuse).problem();                                               \
        }                                                                                   \
    } while (0)

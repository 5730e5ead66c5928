/*
 * Checks how VersionNumber splits version text into integer parts and how it compares a required
 * minimum with a running system's version. The expectations show that parts compare as numbers,
 * that missing trailing parts count as zero, and that a minimum with no readable parts is met by
 * any system.
 */
#include "core/update/VersionNumber.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

using VersionNumber::SystemVersion;

TEST(VersionNumber, ReadsComponents) {
    using List = std::vector<std::int64_t>;
    EXPECT_EQ(VersionNumber::components("15.0b3"), (List{15, 3}));
    EXPECT_EQ(VersionNumber::components("beta2"), (List{2}));
    EXPECT_EQ(VersionNumber::components("1.2-beta"), (List{1, 2}));
    // Text with no digits still yields one part, 0.
    EXPECT_EQ(VersionNumber::components("x"), (List{0}));
    // Empty fields between dots, or at either end, add no part.
    EXPECT_EQ(VersionNumber::components("1..2"), (List{1, 2}));
    EXPECT_EQ(VersionNumber::components(".1.2."), (List{1, 2}));
    EXPECT_EQ(VersionNumber::components(""), List{});
    // Only ASCII digits count, so other Unicode digit characters read as 0.
    EXPECT_EQ(VersionNumber::components("1.\u00b2"), (List{1, 0})); // superscript two
    EXPECT_EQ(VersionNumber::components("\uff11.4"), (List{0, 4})); // full-width one
    // A run too large for int64 becomes 0 rather than failing.
    EXPECT_EQ(VersionNumber::components("99999999999999999999.1"), (List{0, 1}));
}

TEST(VersionNumber, SystemMeetsMinimum) {
    struct Case {
        const char* minimum;
        SystemVersion system;
        bool satisfied;
    };
    // Each case reads as the minimum, the system's major/minor/patch, and whether it is met. For
    // example, "15.0.1" against 15.0.0 fails on the third part, and "abc" yields {0}, which 0.0.0
    // meets.
    const Case cases[] = {
        {"15.2", {15, 1, 0}, false}, {"15.2", {15, 2, 0}, true},    {"15.2", {26, 0, 0}, true},
        {"15", {15, 0, 0}, true},    {"15.0.1", {15, 0, 0}, false}, {"", {1, 0, 0}, true},
        {"abc", {0, 0, 0}, true},    {"10.10", {10, 9, 0}, false},  {"2.36", {2, 36, 0}, true},
        {"2.40", {2, 36, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionNumber::systemSatisfies(c.minimum, c.system), c.satisfied) << c.minimum;
    EXPECT_EQ(VersionNumber::compare("15", "15.0.0"), 0);
    // Parts compare as numbers: 9 < 10, although "9" sorts after "10" as text.
    EXPECT_EQ(VersionNumber::compare("10.9", "10.10"), -1);
    EXPECT_EQ(VersionNumber::systemVersion("2.36").minor, 36);
}

} // namespace
} // namespace brightnook

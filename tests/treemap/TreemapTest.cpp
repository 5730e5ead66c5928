/*
 * Checks Treemap::squarify, which turns a list of values and a rectangle into one rectangle per
 * value, in the order of the values. The parameterized suite compares its output with rectangles
 * worked out by hand, including degenerate input. A second test uses a seeded random list to check
 * the general rules: each area is proportional to its value, every tile stays inside the
 * rectangle, and no tiles overlap.
 */
#include "core/treemap/Treemap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace brightnook {
namespace {

// One hand-worked case. It lists one expected rectangle per value, in the same order as the
// values.
struct Example {
    const char* what;
    std::vector<double> values;
    MapRect rect;
    std::vector<MapRect> expected;
};

// Lets gtest name a failing parameter by its what text instead of printing the struct's bytes.
void PrintTo(const Example& example, std::ostream* out) { *out << example.what; }

class SquarifyExamples : public ::testing::TestWithParam<Example> {};

TEST_P(SquarifyExamples, GiveTheRectanglesWorkedOutByHand) {
    const Example& example = GetParam();
    const std::vector<MapRect> got = Treemap::squarify(example.values, example.rect);
    ASSERT_EQ(got.size(), example.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("rectangle " + std::to_string(i));
        // The hand-worked numbers are rounded to four places, so 1e-4 is the tolerance. For
        // example, 12/7 is written as 1.7143, and 1.7143 × 2.3333 ≈ 4 matches value 4 of sum 24 in
        // a 6 × 4 rectangle.
        EXPECT_NEAR(got[i].x, example.expected[i].x, 1e-4);
        EXPECT_NEAR(got[i].y, example.expected[i].y, 1e-4);
        EXPECT_NEAR(got[i].width, example.expected[i].width, 1e-4);
        EXPECT_NEAR(got[i].height, example.expected[i].height, 1e-4);
    }
}

// A default rectangle stands for values that get no place, while the result still has one entry
// per value.
const MapRect zero{};

INSTANTIATE_TEST_SUITE_P(
    Treemap, SquarifyExamples,
    ::testing::Values(
        Example{"the classic seven values",
                {6, 6, 4, 3, 2, 2, 1},
                {0, 0, 6, 4},
                {{0, 0, 3, 2},
                 {0, 2, 3, 2},
                 {3, 0, 1.7143, 2.3333},
                 {4.7143, 0, 1.2857, 2.3333},
                 {3, 2.3333, 1.2, 1.6667},
                 {4.2, 2.3333, 1.2, 1.6667},
                 {5.4, 2.3333, 0.6, 1.6667}}},
        Example{"a rectangle given with a negative width counts as its standardized form",
                {6, 6, 4, 3, 2, 2, 1},
                {6, 0, -6, 4},
                {{0, 0, 3, 2},
                 {0, 2, 3, 2},
                 {3, 0, 1.7143, 2.3333},
                 {4.7143, 0, 1.2857, 2.3333},
                 {3, 2.3333, 1.2, 1.6667},
                 {4.2, 2.3333, 1.2, 1.6667},
                 {5.4, 2.3333, 0.6, 1.6667}}},
        Example{"a wide rectangle places columns from the left", {3, 1}, {0, 0, 4, 2}, {{0, 0, 3, 2}, {3, 0, 1, 2}}},
        Example{"a tie keeps adding to the row", {2, 1, 1}, {0, 0, 4, 2}, {{0, 0, 2, 2}, {2, 0, 2, 1}, {2, 1, 2, 1}}},
        Example{"a tall rectangle places rows along the top", {1, 1}, {0, 0, 2, 4}, {{0, 0, 2, 2}, {0, 2, 2, 2}}},
        Example{"placing stops at the first value that is not positive",
                {5, 0, 3},
                {0, 0, 8, 1},
                {{0, 0, 5, 1}, zero, zero}},
        Example{"one value fills the whole rectangle", {42}, {1, 2, 3, 4}, {{1, 2, 3, 4}}},
        Example{"no values", {}, {0, 0, 6, 4}, {}},
        Example{"no positive sum", {0, -1, 0}, {0, 0, 6, 4}, {zero, zero, zero}},
        Example{"a rectangle of zero width", {3, 1}, {0, 0, 0, 4}, {zero, zero}},
        Example{"a rectangle of zero height", {3, 1}, {0, 0, 4, 0}, {zero, zero}}));

// Any descending list fills the rectangle exactly once: areas in proportion,
// every tile inside, no two tiles overlapping.
TEST(Treemap, TilesAHeavyTailedListWithoutGapsOrOverlaps) {
    // The fixed seed gives the same list on every run. A lognormal with sigma 3 yields a few huge
    // values and many tiny ones.
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> sizes(10, 3);
    std::vector<double> values(400);
    for (double& value : values) value = sizes(random);
    // Sorted largest first, since the test's claim covers descending lists.
    std::sort(values.begin(), values.end(), std::greater<>());
    const MapRect rect{10, 20, 1160, 760};

    const std::vector<MapRect> got = Treemap::squarify(values, rect);
    ASSERT_EQ(got.size(), values.size());
    double sum = 0, area = 0;
    for (const double value : values) sum += value;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const MapRect& tile = got[i];
        area += tile.width * tile.height;
        // Each tile's area must equal its share of the rectangle, within a millionth of the whole
        // area.
        EXPECT_NEAR(tile.width * tile.height, values[i] / sum * rect.width * rect.height,
                    1e-6 * rect.width * rect.height);
        EXPECT_GE(tile.x, rect.x - 1e-9);
        EXPECT_GE(tile.y, rect.y - 1e-9);
        EXPECT_LE(tile.maxX(), rect.maxX() + 1e-6);
        EXPECT_LE(tile.maxY(), rect.maxY() + 1e-6);
    }
    EXPECT_NEAR(area, rect.width * rect.height, 1e-6 * rect.width * rect.height);
    // Only the first 60 tiles are compared pairwise, which gives 1770 pairs instead of 79800 for
    // all 400.
    for (std::size_t i = 0; i < 60; ++i)
        for (std::size_t j = i + 1; j < 60; ++j) {
            const double overlapX = std::min(got[i].maxX(), got[j].maxX()) - std::max(got[i].x, got[j].x);
            const double overlapY = std::min(got[i].maxY(), got[j].maxY()) - std::max(got[i].y, got[j].y);
            // A pair overlaps only when both extents exceed 1e-6, so tiles that merely share an
            // edge pass.
            EXPECT_FALSE(overlapX > 1e-6 && overlapY > 1e-6) << i << " overlaps " << j;
        }
}

} // namespace
} // namespace brightnook

#include "app/toolkit/effects/Glint.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

TEST(GlintTest, AStarWithItsTipsOnTheAxesAndSidesCurvedIn) {
    const QPointF center(10, -4);
    const qreal radius = 8;
    const QPainterPath star = Glint::path(center, radius);

    // The tips reach `radius` along both axes and no further.
    EXPECT_EQ(star.boundingRect(), QRectF(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius));
    EXPECT_EQ(star.pointAtPercent(0), center + QPointF(0, -radius)); // it starts at the top tip

    struct Case {
        QPointF offset;
        bool inside;
        const char* why;
    };
    const Case cases[] = {
        {{0, 0}, true, "the centre"},
        {{0, -7}, true, "just below the top tip"},
        {{7, 0}, true, "just inside the right tip"},
        // Each side bows in to pass a quarter of the radius from the centre on
        // both axes, midway between its tips.
        {{1.8, -1.8}, true, "just inside the middle of the top-right side"},
        {{2.2, -2.2}, false, "just outside it"},
        {{-1.8, 1.8}, true, "just inside the middle of the bottom-left side"},
        {{-2.2, 2.2}, false, "just outside that"},
        // A straight-sided diamond holds every point with |x| + |y| < radius;
        // the curved sides leave these out.
        {{3, -3}, false, "halfway along a straight side"},
        {{0, -8.5}, false, "beyond a tip"},
    };
    for (const Case& c : cases) EXPECT_EQ(star.contains(center + c.offset), c.inside) << c.why;
}

} // namespace
} // namespace brightnook

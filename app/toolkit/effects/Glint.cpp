/*
 * Builds a four-pointed star by joining each tip to the next with a quadratic curve whose control
 * point is the centre, which pulls every side inward.
 */
#include "app/toolkit/effects/Glint.h"

namespace brightnook {

QPainterPath Glint::path(QPointF center, qreal radius) {
    const QPointF tips[4] = {
        {center.x(), center.y() - radius},
        {center.x() + radius, center.y()},
        {center.x(), center.y() + radius},
        {center.x() - radius, center.y()},
    };
    QPainterPath star;
    star.moveTo(tips[0]);
    // `i % 4` brings the fourth curve back to the top tip.
    for (int i = 1; i <= 4; ++i) star.quadTo(center, tips[i % 4]);
    star.closeSubpath();
    return star;
}

} // namespace brightnook

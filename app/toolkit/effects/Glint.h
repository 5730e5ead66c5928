// The small four-pointed star of the sparkles, the vortex and the app icon.
#pragma once

#include <QPainterPath>
#include <QPointF>

namespace brightnook::Glint {

// A four-pointed star with sides curving in towards the centre: tips at the
// top, right, bottom and left, `radius` from `center`.
QPainterPath path(QPointF center, qreal radius);

} // namespace brightnook::Glint

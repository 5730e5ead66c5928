// Paints a finished map layout into one bitmap at the display's pixel
// density: folders in blue-greys that lighten with depth, files in the colour
// of their kind under a soft cushion, gathered small files in grey, unseen
// space dark with a diagonal hatch, and names and sizes in the tiles that are
// large enough. Reads the layout and its nodes only, so it runs on a worker
// thread; text is drawn there too.
#pragma once

#include "core/foundation/DiskNode.h"
#include "core/treemap/MapLayout.h"

#include <QColor>
#include <QImage>

#include <atomic>
#include <optional>

namespace brightnook::MapRenderer {

// An ARGB32 premultiplied image of trunc(width × scale) × trunc(height ×
// scale) pixels whose device pixel ratio is `scale`, so it is drawn in the
// layout's points. A null image when either side is below one pixel, the
// scale is not a finite positive number, or `cancelled` became true while
// painting (the caller drops that result anyway).
QImage render(const MapLayout& layout, double scale, const std::atomic<bool>* cancelled = nullptr);

// --- the rules of one tile, shown here so tests can read them --------------

// The rectangle a tile is painted in: inset by half a point on each side when
// the tile is wider and higher than 3 points, else the tile itself.
MapRect pathRect(const MapRect& tile);
// Corner radius of that rectangle: a quarter of its smaller side, at most 3;
// below 1 the corners are square (0 is answered).
double cornerRadius(const MapRect& path);
// The cushion shading is drawn on files and small files from 6 × 6 points on.
bool hasCushion(DiskNode::Kind kind, const MapRect& path);

// The fill of a tile at `depth` (0 for the focus).
QColor fillColour(const DiskNode& node, int depth);

struct Label {
    MapRect rect;         // where the text goes
    bool withSize = true; // a size line is passed (written when it fits)
    bool dark = false;    // dark text, for light tiles
    bool bold = false;    // a heavier name
    bool operator==(const Label&) const = default;
};
// The label a tile of `kind` gets in `tile`, or nothing when it is too small.
std::optional<Label> labelFor(DiskNode::Kind kind, const MapRect& tile);

} // namespace brightnook::MapRenderer

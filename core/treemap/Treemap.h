// The squarified treemap: sizes in, rectangles out, each rectangle's area in
// proportion to its size and its shape kept close to a square. Pure geometry,
// no state: callable from any thread.
//
// Coordinates put the origin at the top left with y growing downward, the way
// the map is shown.
#pragma once

#include <span>
#include <vector>

namespace brightnook {

struct MapRect {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxX() const { return width < 0 ? x : x + width; }
    double maxY() const { return height < 0 ? y : y + height; }
    double absWidth() const { return width < 0 ? -width : width; }
    double absHeight() const { return height < 0 ? -height : height; }
    // The same rectangle with a width and height of 0 or more.
    MapRect standardized() const { return {minX(), minY(), absWidth(), absHeight()}; }
    bool contains(double px, double py) const { return px >= minX() && px < maxX() && py >= minY() && py < maxY(); }

    bool operator==(const MapRect&) const = default;
};

namespace Treemap {

// One rectangle per value, at the value's index, filling `rect` row by row.
// The values must come largest first: the row test takes a row's first value
// as its largest and the candidate as its smallest. Placing stops at the first
// value of 0 or less; it and every later value get the zero rectangle, as do
// all values when their positive sum is not above 0 or the rectangle is empty.
// A rectangle with a negative width or height counts as its standardized form.
std::vector<MapRect> squarify(std::span<const double> values, const MapRect& rect);
// The same into `result`, which must hold one rectangle per value; every
// entry is written. Lets a caller reuse one buffer for many calls.
void squarify(std::span<const double> values, const MapRect& rect, std::span<MapRect> result);

} // namespace Treemap
} // namespace brightnook

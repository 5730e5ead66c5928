/*
 * Lays sizes out with the squarified method. The vector form allocates the result and forwards to
 * the span form. The span form zeroes every entry and scales each positive value to an area. It
 * then grows a strip of consecutive values along the shorter side of the free space, for as long
 * as the strip's worst aspect ratio does not get worse. Each finished strip is cut off the free
 * space, which shrinks toward the bottom right until the values run out or a value of 0 or less
 * ends the run.
 */
#include "core/treemap/Treemap.h"

#include <algorithm>
#include <limits>

namespace brightnook::Treemap {

std::vector<MapRect> squarify(std::span<const double> values, const MapRect& rect) {
    std::vector<MapRect> result(values.size());
    squarify(values, rect, result);
    return result;
}

void squarify(std::span<const double> values, const MapRect& rect, std::span<MapRect> result) {
    std::fill(result.begin(), result.end(), MapRect{});
    if (values.empty()) return;

    double sum = 0;
    for (const double value : values)
        if (value > 0) sum += value;
    const MapRect whole = rect.standardized();
    // Written as !(x > 0) so that NaN sums or sides also end here, with every entry left zero.
    if (!(sum > 0) || !(whole.width > 0) || !(whole.height > 0)) return;

    // One scale for the whole run: a value v always stands for scale × v.
    const double scale = whole.width * whole.height / sum;
    MapRect remaining = whole;
    const std::size_t count = values.size();
    std::size_t i = 0;
    while (i < count) {
        // A row never starts on a value of 0 or less; that value and all later ones keep the zero
        // rectangle from the fill above.
        if (!(values[i] > 0)) return;
        const double side = remaining.height < remaining.width ? remaining.height : remaining.width;
        const double sideSquared = side * side;
        const double firstArea = scale * values[i];
        double rowArea = 0;
        double previousWorst = std::numeric_limits<double>::infinity();
        std::size_t j = i;
        while (j < count) {
            if (!(values[j] > 0)) break;
            const double candidateArea = scale * values[j];
            const double newRowArea = rowArea + candidateArea;
            const double squared = newRowArea * newRowArea;
            // The row's worst aspect ratio if the candidate joins, taking the first value as the
            // largest and the candidate as the smallest. Example: side 2 and first area 4 alone
            // give max(4·4/16, 16/(4·4)) = 1, a square.
            const double worst = std::max(sideSquared * firstArea / squared, squared / (sideSquared * candidateArea));
            // previousWorst starts at infinity, so every row takes at least one value and
            // thickness below is never 0.
            if (previousWorst < worst) break; // ties keep adding
            rowArea = newRowArea;
            previousWorst = worst;
            ++j;
        }

        // Each tile's length along the side is its area divided by this thickness, so the row
        // fills the side exactly. Example: side 2, row area 4 gives thickness 2.
        const double thickness = rowArea / side;
        if (remaining.height <= remaining.width) {
            // A column at the left edge, tiles top to bottom.
            double y = remaining.y;
            for (std::size_t k = i; k < j; ++k) {
                const double height = scale * values[k] / thickness;
                result[k] = {remaining.x, y, thickness, height};
                y += height;
            }
            remaining = {remaining.x + thickness, remaining.y, std::max(remaining.width - thickness, 0.0),
                         remaining.height};
        } else {
            // A row along the top edge, tiles left to right.
            double x = remaining.x;
            for (std::size_t k = i; k < j; ++k) {
                const double width = scale * values[k] / thickness;
                result[k] = {x, remaining.y, width, thickness};
                x += width;
            }
            remaining = {remaining.x, remaining.y + thickness, remaining.width,
                         std::max(remaining.height - thickness, 0.0)};
        }
        i = j;
    }
}

} // namespace brightnook::Treemap

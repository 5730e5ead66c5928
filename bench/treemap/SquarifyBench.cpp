// brightnook-squarify-bench <values out> <rectangles out> [runs]
//
// Squarifies 1,000,000 heavy-tailed sizes, largest first, into 1920 × 1080
// with Treemap::squarify, `runs` times (default 30), and prints each run's
// milliseconds and their median. Writes the sizes (float64, little-endian) so
// that another implementation can lay out the very same list, and the
// rectangles of the last run as x0, y0, x1, y1 (float64 each) to compare with.
//
// The sizes follow a Pareto distribution (minimum 4,096, shape 1.3), whole
// bytes, drawn from a fixed seed, so every run and every machine gets the same
// list.
#include "core/treemap/Treemap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace brightnook;

namespace {

constexpr std::size_t valueCount = 1'000'000;
constexpr double mapWidth = 1920, mapHeight = 1080;

std::vector<double> heavyTailedSizes() {
    std::mt19937_64 random(20261214);
    std::vector<double> values(valueCount);
    for (double& value : values) {
        // A uniform number in (0, 1] from the top 53 bits.
        const double uniform = (static_cast<double>(random() >> 11) + 1) * 0x1.0p-53;
        value = std::floor(4096 * std::pow(uniform, -1 / 1.3));
    }
    std::sort(values.begin(), values.end(), std::greater<>());
    return values;
}

bool writeDoubles(const std::string& path, const std::vector<double>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(values.data(), sizeof(double), values.size(), file) == values.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <values out> <rectangles out> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 30;
    const std::vector<double> values = heavyTailedSizes();
    if (!writeDoubles(argv[1], values)) {
        std::perror(argv[1]);
        return 1;
    }

    std::vector<double> milliseconds;
    std::vector<MapRect> rects;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        rects = Treemap::squarify(values, {0, 0, mapWidth, mapHeight});
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    std::vector<double> corners;
    corners.reserve(rects.size() * 4);
    for (const MapRect& rect : rects) corners.insert(corners.end(), {rect.x, rect.y, rect.maxX(), rect.maxY()});
    if (!writeDoubles(argv[2], corners)) {
        std::perror(argv[2]);
        return 1;
    }

    std::printf("runs (ms):");
    for (const double ms : milliseconds) std::printf(" %.2f", ms);
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("\nbrightnook median %.3f ms (min %.3f, max %.3f) over %d runs, %zu values, largest %.0f, sum %.0f\n",
                milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back(), runs, values.size(),
                values.front(), [&] {
                    double sum = 0;
                    for (const double value : values) sum += value;
                    return sum;
                }());
    return 0;
}

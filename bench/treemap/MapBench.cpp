// brightnook-map-bench [folder] [runs] [width height]
//
// Walks the folder (default /usr) with the default DiskWalker options, as the
// Disk Map does (untimed), then builds its MapLayout at 1160 × 760 points and
// paints it with MapRenderer at pixel ratios 1 and 2, `runs` times each
// (default 20). Prints the median, fastest and slowest wall-clock and
// thread-CPU milliseconds of each step. Run offscreen
// (QT_QPA_PLATFORM=offscreen, set here when absent).
#include "app/diskmap/MapRenderer.h"
#include "app/toolkit/look/Fonts.h"
#include "core/foundation/DiskWalker.h"
#include "core/treemap/MapLayout.h"

#include <QGuiApplication>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace brightnook;

namespace {

// Reads only the calling thread's CPU clock, so time spent blocked or on other threads is not
// counted; seconds and nanoseconds are joined into milliseconds.
double threadMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts minor and major faults of this thread since it started; measure takes the difference
// around one step.
long threadPageFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Keeps one entry per measure call in each of the three vectors.
struct Timings {
    std::vector<double> wall, cpu;
    std::vector<long> faults;

    // The fault and CPU readings are taken outside the wall-clock span, so reading them is not
    // part of the wall time.
    void measure(const std::function<void()>& step) {
        const long faultsBefore = threadPageFaults();
        const double cpuStart = threadMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        step();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(threadMilliseconds() - cpuStart);
        faults.push_back(threadPageFaults() - faultsBefore);
    }

    // Each vector is sorted on its own, so the medians may come from different runs. With an even
    // count the upper middle is used: 20 runs gives index 10. Needs at least one measurement,
    // which main's run count of at least 1 gives.
    void print(const char* what) {
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        std::sort(faults.begin(), faults.end());
        std::printf(
            "%-24s wall median %7.2f ms (%.2f – %.2f), cpu median %7.2f ms (%.2f – %.2f), "
            "page faults median %ld\n",
            what, wall[wall.size() / 2], wall.front(), wall.back(), cpu[cpu.size() / 2], cpu.front(), cpu.back(),
            faults[faults.size() / 2]);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is built, since the platform is chosen then; a value
    // already set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = argc > 1 ? argv[1] : "/usr";
    // A count of 0 or a non-number gives 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    // Width and height are read only when both are given; one alone leaves both at the defaults.
    const double width = argc > 4 ? std::atof(argv[3]) : 1160;
    const double height = argc > 4 ? std::atof(argv[4]) : 760;
    QGuiApplication app(argc, argv);
    Fonts::load();

    const auto walkStart = std::chrono::steady_clock::now();
    DiskWalker walker;
    const std::shared_ptr<const DiskNode> root = walker.walk(folder);
    const double walked = std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count();
    std::printf("walked %s: %lld files, %lld bytes in %.2f s (untimed)\n", folder.c_str(),
                static_cast<long long>(root->fileCount), static_cast<long long>(root->size), walked);

    Timings layoutTimes, renderOne, renderTwo;
    std::optional<MapLayout> layout;
    // Each run replaces the previous layout, so only the last one is rendered.
    for (int run = 0; run < runs; ++run) layoutTimes.measure([&] { layout = MapLayout::build(root, width, height); });
    if (!layout) return 1;
    QImage image;
    // After both loops `image` holds the last render at pixel ratio 2, which is the one printed
    // and saved.
    for (int run = 0; run < runs; ++run) renderOne.measure([&] { image = MapRenderer::render(*layout, 1); });
    for (int run = 0; run < runs; ++run) renderTwo.measure([&] { image = MapRenderer::render(*layout, 2); });

    std::printf("%zu tiles at %.0f x %.0f points; image %d x %d pixels\n", layout->tileCount(), width, height,
                image.width(), image.height());
    layoutTimes.print("layout");
    renderOne.print("render, pixel ratio 1");
    renderTwo.print("render, pixel ratio 2");
    if (const char* save = std::getenv("BRIGHTNOOK_MAP_SAVE")) image.save(QString::fromLocal8Bit(save));
    return 0;
}

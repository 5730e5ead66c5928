// brightnook-duplicates-preview-bench: previews in the Duplicates screen of
// the real window, one measurement per process.
//
//   brightnook-duplicates-preview-bench first <folder>
//       twelve files of mixed kinds (four photos of 4000 × 3000, four PDF
//       documents, four 12-second videos), made in <folder>/media on first
//       use, each the kept file of a made-up group; each group is focused in
//       turn and the milliseconds from the focus to the inspector showing the
//       file's preview are printed, once the results page has settled (the
//       list has asked for its lines' smaller previews by then). First, the
//       time each preview takes to make alone, without a cache. The shared
//       thumbnail cache is
//       <folder>/thumbnails: empty it before a run to time previews made
//       here, keep it to time previews read from it.
//   brightnook-duplicates-preview-bench scroll <folder> <groups> [frames]
//       <groups> made-up groups whose kept files cycle through 300 real files
//       (photos, PDFs and videos, made in <folder>/many on first use; the
//       shared cache in <folder>/scroll-thumbnails, emptied first), scrolled
//       97 pixels a frame: the milliseconds each frame takes to scroll and
//       paint the list (median, 95th percentile, longest) while the previews
//       are made.
//   brightnook-duplicates-preview-bench memory <file>...
//       the memory the bench holds (resident) before and after the preview of
//       each file at the inspector's size, and the most it held while the
//       preview was made, in MB: a video or document is read in a process of
//       its own, whose own peak is printed too.
#include "app/duplicates/DuplicateInspector.h"
#include "app/duplicates/DuplicateList.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/DuplicatesScreen.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Thumbnails.h"
#include "bench/duplicates/DuplicatesBenchWindow.h"
#include "tests/support/MediaFixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace brightnook;

namespace {

using Window = bench::DuplicatesBenchWindow;
using bench::percentile;

QImage photo(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 160, 230));
    sky.setColorAt(1, QColor::fromHsv((seed * 47 + 120) % 360, 200, 120));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv((seed * 31 + i * 17) % 360, 120, 240, 140));
        painter.drawEllipse(QPointF((i * 7919 + seed * 13) % width, (i * 104729 + seed) % height), width / 12.0,
                            width / 12.0);
    }
    return image;
}

// Makes the file unless it is there; the kinds take turns.
std::string media(const std::string& folder, int index, int photoWidth, int videoWidth) {
    QDir().mkpath(test::qpath(folder));
    const int kind = index % 3;
    const std::string path = folder + "/file " + std::to_string(index) +
        (kind == 0       ? ".jpg"
             : kind == 1 ? ".pdf"
                         : ".avi");
    if (QFile::exists(test::qpath(path))) return path;
    if (kind == 0) {
        photo(photoWidth, photoWidth * 3 / 4, index).save(test::qpath(path), "JPG", 90);
    } else if (kind == 1) {
        test::writePdf(path, QColor::fromHsv((index * 53) % 360, 200, 220));
    } else {
        test::writeVideo(path, videoWidth, videoWidth * 9 / 16, 2, 24, Qt::black,
                         QColor::fromHsv((index * 71) % 360, 200, 220));
    }
    return path;
}

DuplicateGroup groupOf(const std::string& id, const std::string& keeper) {
    DuplicateGroup group;
    group.id = id;
    for (int c = 0; c < 2; ++c) {
        DuplicateFile file;
        file.url = c == 0 ? keeper : keeper + ".copy";
        file.size = 20LL << 20;
        file.reclaimable = file.size;
        group.files.push_back(file);
    }
    return group;
}

int first(const std::string& folder) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) files.push_back(media(folder + "/media", i, 4000, 1280));
    std::vector<DuplicateGroup> groups;
    for (int i = 0; i < 12; ++i) groups.push_back(groupOf("group " + std::to_string(i), files[std::size_t(i)]));
    QElapsedTimer clock;
    // Making each preview alone, no cache (at 63 points: the window's 64 stay unmade).
    std::vector<double> making[3];
    for (int i = 0; i < 12; ++i) {
        clock.start();
        if (!Thumbnails::image(files[std::size_t(i)], 63)) return 1;
        making[i % 3].push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "making alone: photos median_ms %.1f longest_ms %.1f; pdf median_ms %.1f longest_ms %.1f; video "
        "median_ms %.1f longest_ms %.1f\n",
        percentile(making[0], 0.5), percentile(making[0], 1), percentile(making[1], 0.5), percentile(making[1], 1),
        percentile(making[2], 0.5), percentile(making[2], 1));

    QTemporaryDir root;
    Thumbnails::setSharedFolder(folder + "/thumbnails");
    Window w(root.path().toStdString(), groups);
    const int madeBefore = Thumbnails::madeCount();
    w.duplicates().startScan();
    if (!bench::runUntil([&] { return w.duplicates().phase() == Phase::results; })) return 1;
    // The results page settles (and the list asks for its lines' previews).
    bench::pauseFor(1500);
    std::vector<double> times[3];
    for (int i = 0; i < 12; ++i) {
        clock.start();
        w.duplicates().setFocusedID(groups[std::size_t(i)].id);
        QApplication::processEvents();
        DuplicateInspector* inspector = w.screen->inspector();
        if (!inspector) return 1;
        bench::runUntil([&] { return inspector->thumbnail().showsPicture(); }, 60'000);
        w.window->repaint();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!inspector->thumbnail().showsPicture()) return 1;
        times[i % 3].push_back(ms);
        std::printf("%s %.1f ms\n", files[std::size_t(i)].substr(files[std::size_t(i)].rfind('/') + 1).c_str(), ms);
    }
    std::printf(
        "photos median_ms %.1f longest_ms %.1f; pdf median_ms %.1f longest_ms %.1f; video median_ms %.1f "
        "longest_ms %.1f; made here %d of 12\n",
        percentile(times[0], 0.5), percentile(times[0], 1), percentile(times[1], 0.5), percentile(times[1], 1),
        percentile(times[2], 0.5), percentile(times[2], 1), Thumbnails::madeCount() - madeBefore);
    return 0;
}

int scroll(const std::string& folder, int count, int frames) {
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) files.push_back(media(folder + "/many", i, 1600, 320));
    QDir(test::qpath(folder + "/scroll-thumbnails")).removeRecursively();
    Thumbnails::setSharedFolder(folder + "/scroll-thumbnails");
    std::vector<DuplicateGroup> groups;
    groups.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        groups.push_back(groupOf(std::to_string(i), files[static_cast<std::size_t>(i) % files.size()]));
    QTemporaryDir root;
    Window w(root.path().toStdString(), std::move(groups));
    w.duplicates().startScan();
    if (!bench::runUntil([&] { return w.duplicates().phase() == Phase::results; })) return 1;
    bench::pauseFor(1500);
    const int madeBefore = Thumbnails::madeCount();
    DuplicateList& list = w.screen->list();
    QScrollBar* bar = list.verticalScrollBar();
    std::vector<double> times;
    QElapsedTimer clock;
    int value = 0;
    for (int frame = 0; frame < frames && value <= bar->maximum(); ++frame) {
        value += 97;
        clock.start();
        bar->setValue(std::min(value, bar->maximum()));
        list.viewport()->repaint();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
    }
    const auto longest = std::max_element(times.begin(), times.end()) - times.begin();
    std::printf("groups %d frames %zu median_ms %.2f p95_ms %.2f longest_ms %.2f (frame %td) previews_made %d\n", count,
                times.size(), percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0), longest,
                Thumbnails::madeCount() - madeBefore);
    return 0;
}

// VmRSS and VmHWM of this process, in MB.
std::pair<double, double> residentAndPeak() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double resident = 0, peak = 0;
    while (std::getline(status, line)) {
        long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &kilobytes) == 1) resident = double(kilobytes) / 1024;
        if (std::sscanf(line.c_str(), "VmHWM: %lld kB", &kilobytes) == 1) peak = double(kilobytes) / 1024;
    }
    return {resident, peak};
}

int memory(const std::vector<std::string>& files) {
    std::printf("start: resident %.1f MB\n", residentAndPeak().first);
    for (const std::string& file : files) {
        const double before = residentAndPeak().first;
        // The peak is measured from here on (the kernel's reset of VmHWM).
        std::ofstream("/proc/self/clear_refs") << "5";
        rusage children{};
        QElapsedTimer clock;
        clock.start();
        const bool made = Thumbnails::image(file, 64).has_value();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ::getrusage(RUSAGE_CHILDREN, &children);
        const auto [after, peak] = residentAndPeak();
        std::printf(
            "%s: %s in %.0f ms; resident %.1f -> %.1f MB, peak %.1f MB; largest preview process so far %.1f MB\n",
            file.c_str(), made ? "preview" : "no preview", ms, before, after, peak, double(children.ru_maxrss) / 1024);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The bench lives apart from the app: previews come from the program built for it.
    Thumbnails::setPreviewProgram(std::string(BRIGHTNOOK_PREVIEW_TOOL));
    if (argc == 3 && std::strcmp(argv[1], "first") == 0) return first(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "scroll") == 0)
        return scroll(argv[2], std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 600);
    if (argc >= 3 && std::strcmp(argv[1], "memory") == 0)
        return memory(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr,
                 "usage: brightnook-duplicates-preview-bench first <folder> | scroll <folder> <groups> "
                 "[frames] | memory <file>...\n");
    return 2;
}

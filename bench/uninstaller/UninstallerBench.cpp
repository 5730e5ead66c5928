// brightnook-uninstaller-bench: the Uninstaller in the real window over a
// sandbox (`SystemPaths::sandbox` layout), one measurement per process.
//
//   brightnook-uninstaller-bench scan <root>
//       presses the hero's Scan button and waits for the results: seconds
//       from the press to the results, the longest gap between the ticks of
//       a 16 ms timer meanwhile (the longest the window was held up), apps
//       listed and the process's peak memory
//   brightnook-uninstaller-bench inspect <root>
//       scans (untimed), then focuses the app with the most leftovers:
//       milliseconds until its inspector is built and the window painted,
//       then the same for opening its largest group
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/uninstaller/InspectorView.h"
#include "app/uninstaller/LeftoverList.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/uninstaller/UninstallerScreen.h"
#include "bench/support/BenchWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace brightnook;

namespace {

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the event loop until `done` holds, or 120 s pass.
template <class Done>
bool runUntil(Done done) {
    return bench::runUntil(done, 120'000);
}

struct Window : bench::BenchWindow {
    explicit Window(const std::string& root) : BenchWindow(root, Section::uninstall) {
        screen = window->findChild<UninstallerScreen*>();
    }
    UninstallerModel& uninstaller() const { return *model->uninstaller(); }

    UninstallerScreen* screen = nullptr;
};

int scan(const std::string& root) {
    Window w(root);
    bench::GapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    w.screen->hero().orbButton()->click();
    if (!runUntil([&] { return w.uninstaller().phase() == Phase::results; })) {
        std::fprintf(stderr, "no results\n");
        return 1;
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // The results come in: the frames of that change count too.
    runUntil([&] { return clock.elapsed() > seconds * 1000 + 800; });
    const double longest = gaps.stopMs();
    std::printf("apps %zu seconds %.3f longest_gap_ms %.1f (at %.2f s) peak_kib %ld\n",
                w.uninstaller().reports().size(), seconds, longest, static_cast<double>(gaps.longestAt_) / 1e9,
                peakKiB());
    return 0;
}

int inspect(const std::string& root) {
    Window w(root);
    w.uninstaller().startScan();
    if (!runUntil([&] { return w.uninstaller().phase() == Phase::results; })) return 1;
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return settle.elapsed() > 1000; });

    const auto& reports = w.uninstaller().reports();
    const auto biggest = std::max_element(reports.begin(), reports.end(), [](const AppReport& a, const AppReport& b) {
        return a.leftovers.size() < b.leftovers.size();
    });
    if (biggest == reports.end()) return 1;
    const AppReport report = *biggest;

    bench::GapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    w.uninstaller().focus(report);
    QApplication::processEvents();
    w.window->repaint();
    const double focusMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    // Its largest group, opened.
    InspectorView* inspector = w.screen->inspector();
    LeftoverList& list = inspector->leftovers();
    std::size_t largest = 0;
    for (std::size_t g = 0; g < list.groups().size(); ++g)
        if (list.groups()[g].items.size() > list.groups()[largest].items.size()) largest = g;
    clock.restart();
    list.setOpen(list.groups()[largest].category, true);
    QApplication::processEvents();
    w.window->repaint();
    const double openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    runUntil([&] { return clock.elapsed() > 500; });
    const double longest = gaps.stopMs();
    std::printf("leftovers %zu group %zu inspector_ms %.1f open_group_ms %.1f longest_gap_ms %.1f peak_kib %ld\n",
                report.leftovers.size(), list.groups()[largest].items.size(), focusMs, openMs, longest, peakKiB());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brightnook Bench"));
    Palette::apply(app);
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) return scan(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "inspect") == 0) return inspect(argv[2]);
    std::fprintf(stderr, "usage: brightnook-uninstaller-bench scan|inspect <root>\n");
    return 2;
}

// brightnook-slimdown-bench: Slim Down in the real window over a sandbox
// (`SystemPaths::sandbox` layout), one measurement per process.
//
//   brightnook-slimdown-bench make <root> <count> <universal file> [name]
//       writes <count> sealed apps "<name> NN.app" into <root>/Applications,
//       each with the universal file as its main executable (setup)
//   brightnook-slimdown-bench scan <root>
//       opens Slim Down, presses the hero's Scan button and waits for the
//       results: seconds from the press, candidates listed
//   brightnook-slimdown-bench slim <root>
//       scans (untimed), checks every candidate, confirms the card: seconds
//       until the last app settled, until the celebration, and the pauses
//       and closing wait the run keeps on purpose
//   brightnook-slimdown-bench engine <root>
//       the same apps slimmed by the engine alone, as the run does it: plan,
//       prepare and commit one app after the other, no window
//   brightnook-slimdown-bench rows <root>
//       scans and times what the screen does on the GUI thread when the
//       results arrive: building the list, and its first layout and paint
//   brightnook-slimdown-bench idle <root> <seconds>
//       scans, checks every candidate (the action bar shows), lets the screen
//       settle for 4 s, then reads the process's CPU time over <seconds>
#include "app/slimdown/SlimScreen.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "bench/support/BenchWindow.h"
#include "core/inventory/AppScanner.h"
#include "support/ScriptRunners.h"
#include "support/SignatureBuilder.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

using namespace brightnook;
using bench::pauseFor;
using bench::runUntil;

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Window : bench::BenchWindow {
    explicit Window(const std::string& root, const std::function<void(SlimmerModel&)>& beforeScreen = {})
        : BenchWindow(root, Section::slim, test::shellRunner(), [&](AppModel& model) {
              if (beforeScreen) beforeScreen(*model.slimmer());
          }) {
        screen = window->findChild<SlimScreen*>();
    }
    SlimmerModel& slimmer() const { return *model->slimmer(); }

    bool scan() {
        screen->hero().orbButton()->click();
        return runUntil([&] { return slimmer().phase() == Phase::results; });
    }

    SlimScreen* screen = nullptr;
};

int make(const std::string& root, int count, const std::string& universal, const std::string& name) {
    namespace fs = std::filesystem;
    const std::string applications = SystemPaths::sandbox(root).applicationRoots.front();
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", i);
        const std::string app = name + " " + number;
        const std::string contents = applications + "/" + app + ".app/Contents";
        fs::create_directories(contents + "/MacOS");
        fs::create_directories(contents + "/Resources");
        test::writeFile(contents + "/Info.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>com.example.bench" +
                            std::to_string(i) + "</string><key>CFBundleExecutable</key><string>" + app +
                            "</string></dict></plist>\n");
        test::writeFile(contents + "/Resources/readme.txt", "Hello");
        fs::copy_file(universal, contents + "/MacOS/" + app);
        if (!test::sealBundle(applications + "/" + app + ".app")) {
            std::fprintf(stderr, "cannot seal %s\n", app.c_str());
            return 1;
        }
    }
    return 0;
}

int scan(const std::string& root) {
    Window w(root);
    QElapsedTimer clock;
    clock.start();
    if (!w.scan()) return 1;
    std::printf("candidates %zu seconds %.3f\n", w.slimmer().candidates().size(),
                static_cast<double>(clock.nsecsElapsed()) / 1e9);
    return 0;
}

int slim(const std::string& root) {
    Window w(root);
    if (!w.scan()) return 1;
    pauseFor(500);
    w.slimmer().selectAll();
    const auto count = static_cast<int>(w.slimmer().checkedPlans().size());
    w.slimmer().setIsConfirming(true);
    ConfirmCard* card = w.screen->confirmCard();
    if (!card) return 1;
    // Each settled outcome is timed when the model says so, not when a poll
    // notices it.
    QElapsedTimer clock;
    double settled = 0;
    int consumed = 0;
    QObject::connect(&w.slimmer(), &ToolModel::showChanged, [&] {
        const auto& show = w.slimmer().show();
        if (!show || show->consumed == consumed) return;
        consumed = show->consumed;
        if (consumed == count) settled = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    });
    clock.start();
    Q_EMIT card->confirmed();
    runUntil([&] { return w.slimmer().phase() == Phase::done; });
    const double total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double pause = std::min(3.0 / std::max(count, 1), 0.6);
    // The run pauses after every outcome but the last before it takes up the
    // next app; after the last come its pause and the closing wait.
    std::printf("apps %d last_settled_s %.3f work_s %.3f celebration_s %.3f kept_waits_s %.3f failures %lld\n", count,
                settled, settled - (count - 1) * pause, total, count * pause + (1.7 - pause),
                static_cast<long long>(w.slimmer().celebration() ? w.slimmer().celebration()->failures.size() : -1));
    return 0;
}

int rows(const std::string& root) {
    // Timed from a handler connected before the screen's own to handlers
    // connected after them: the list built, the results page brought in
    // (its picture taken for the fade), then what the event loop had left
    // for them (layouts, the first paint).
    QElapsedTimer clock;
    double built = -1, brought = -1, settled = -1;
    Window w(root, [&](SlimmerModel& model) {
        QObject::connect(&model, &SlimmerModel::plansChanged, [&] { clock.start(); });
    });
    QObject::connect(&w.slimmer(), &SlimmerModel::plansChanged,
                     [&] { built = static_cast<double>(clock.nsecsElapsed()) / 1e6; });
    QObject::connect(&w.slimmer(), &ToolModel::phaseChanged, [&] {
        if (w.slimmer().phase() != Phase::results) return;
        brought = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        w.window->repaint();
        settled = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    if (!w.scan()) return 1;
    std::printf("candidates %zu list_built_ms %.1f results_brought_in_ms %.1f first_paint_ms %.1f\n",
                w.slimmer().candidates().size(), built, brought, settled);
    return 0;
}

int engine(const std::string& root) {
    const SystemPaths paths = SystemPaths::sandbox(root);
    const Slimmer slimmer(paths, test::shellRunner());
    std::vector<InstalledApp> apps = AppScanner::scan(paths);
    QElapsedTimer clock;
    clock.start();
    int slimmed = 0;
    const auto rosetta = slimmer.appsOpenedWithRosetta();
    for (const InstalledApp& app : apps) {
        const SlimPlan plan = slimmer.plan(app, rosetta);
        if (plan.blocker) continue;
        const auto prepared = slimmer.prepare(plan);
        if (!prepared) continue;
        const auto outcomes = slimmer.commit({*prepared});
        if (outcomes.front().record) ++slimmed;
    }
    std::printf("apps %d seconds %.3f\n", slimmed, static_cast<double>(clock.nsecsElapsed()) / 1e9);
    return 0;
}

int idle(const std::string& root, int seconds) {
    Window w(root);
    if (!w.scan()) return 1;
    w.slimmer().selectAll();
    pauseFor(4000);
    const double before = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    pauseFor(seconds * 1000);
    const double used = cpuSeconds() - before;
    std::printf("cpu_s %.3f over %.1f s: %.1f %% of one core\n", used, static_cast<double>(clock.elapsed()) / 1000,
                100 * used / (static_cast<double>(clock.elapsed()) / 1000));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "make" && argc >= 5) return make(argv[2], std::atoi(argv[3]), argv[4], argc > 5 ? argv[5] : "App");
    if (command == "engine") return engine(argv[2]);
    QApplication application(argc, argv);
    if (command == "scan") return scan(argv[2]);
    if (command == "slim") return slim(argv[2]);
    if (command == "rows") return rows(argv[2]);
    if (command == "idle" && argc >= 4) return idle(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s make|scan|slim|engine|rows|idle <root> ...\n", argv[0]);
    return 2;
}

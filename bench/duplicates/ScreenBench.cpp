// brightnook-duplicates-screen-bench: the Duplicates screen in the real
// window, one measurement per process.
//
//   brightnook-duplicates-screen-bench scroll <groups> [frames]
//       a search that finds <groups> made-up groups (2 to 4 copies each, of
//       files that do not exist, so each line shows its file's icon), then
//       scrolls the list from top to bottom in steps of 97 pixels, one step
//       per frame: the milliseconds each frame takes to scroll and paint the
//       list in the window (median, 95th percentile, longest), then the list's
//       own painting into an image at as many further steps, and the longest
//       gap between the ticks of a 16 ms timer while the results come in
//   brightnook-duplicates-screen-bench inspect <copies>
//       a search that finds one made-up group of <copies> copies among 20
//       small groups; then the milliseconds from focusing that group to the
//       window painted with its inspector, from checking one of its copies to
//       the window painted again, and from focusing another group and back
//   brightnook-duplicates-screen-bench confirm <groups>
//       a search that finds <groups> made-up groups of three copies, "Select
//       suggested", then the milliseconds from pressing "Move to Trash" to the
//       window painted with the confirm card, and from Cancel to the window
//       painted without it
//   brightnook-duplicates-screen-bench check <groups>
//       the same groups: the milliseconds from checking one group (its row's
//       check) to the window painted, from unchecking it, and from "Select
//       suggested" to the window painted, with nothing checked before
//   brightnook-duplicates-screen-bench failclean <copies>
//       a search that finds groups of two copies of files that are not there,
//       every copy after the first checked (<copies> of them), so that every
//       one fails: seconds from the confirm button to the celebration shown,
//       the failures listed, and the longest gap between the ticks of a 16 ms
//       timer meanwhile
//   brightnook-duplicates-screen-bench undo <copies> [trash]
//       a search that finds <copies> groups of two real small files in a
//       sandbox, every second copy checked; the clean from the confirm button
//       to the celebration shown, then Undo from its button to the results
//       with every copy back: seconds of each, and the longest gap between
//       the ticks of a 16 ms timer during the Undo. With "trash", a real
//       Trash in the sandbox takes the copies (the sandbox's Trash folder
//       otherwise)
//   brightnook-duplicates-screen-bench scan <root>
//       presses the hero's Search button over the sandbox <root> (its home
//       folder is searched) and waits for the results: seconds from the
//       press to the results, groups found, the longest gap between the
//       ticks of a 16 ms timer meanwhile
#include "app/duplicates/DuplicateActionBar.h"
#include "app/duplicates/DuplicateInspector.h"
#include "app/duplicates/DuplicateList.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/DuplicatesScreen.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CelebrationOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/window/AppModel.h"
#include "app/window/MainWindow.h"
#include "bench/duplicates/DuplicatesBenchWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace brightnook;

namespace {

// Runs the event loop until `done` holds, or 300 s pass.
template <class Done>
bool runUntil(Done done) {
    return bench::runUntil(done, 300'000);
}

// With `groups`, a search finds them at once, without reading the disk.
using Window = bench::DuplicatesBenchWindow;
using bench::percentile;

int scroll(int count, int frames) {
    QTemporaryDir root;
    const std::string home = SystemPaths::sandbox(root.path().toStdString()).home;
    std::vector<DuplicateGroup> groups;
    groups.reserve(static_cast<std::size_t>(count));
    const char* extensions[] = {".mov", ".jpg", ".zip", ".pdf", ".wav", ".bin"};
    for (int i = 0; i < count; ++i) {
        DuplicateGroup group;
        group.id = std::to_string(i);
        for (int c = 0; c < 2 + i % 3; ++c) {
            DuplicateFile file;
            file.url = home + "/Folder " + std::to_string(c) + "/" + std::to_string(i % 97) + "/file " +
                std::to_string(i) + extensions[i % 6];
            file.size = (12LL << 20) + (i * 7919LL) % (900LL << 20);
            file.reclaimable = file.size;
            group.files.push_back(file);
        }
        groups.push_back(std::move(group));
    }
    Window w(root.path().toStdString(), std::move(groups));

    bench::GapMeter gaps;
    gaps.start();
    w.duplicates().startScan();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results; })) return 1;
    bench::pauseFor(1500); // the results come in
    const double arrival = gaps.stopMs();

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
    // The list's own painting, without the window: each step painted into an image.
    std::vector<double> paints;
    QImage image(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (int frame = 0; frame < frames; ++frame) {
        value += 97;
        bar->setValue(std::min(value, bar->maximum()));
        image.fill(Qt::transparent);
        clock.start();
        list.viewport()->render(&image);
        paints.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "groups %d listed %d frames %zu median_ms %.2f p95_ms %.2f longest_ms %.2f list_paint_median_ms %.2f "
        "list_paint_p95_ms %.2f results_gap_ms %.1f\n",
        count, list.model()->rowCount(), times.size(), percentile(times, 0.5), percentile(times, 0.95),
        percentile(times, 1.0), percentile(paints, 0.5), percentile(paints, 0.95), arrival);
    return 0;
}

int inspect(int copies) {
    QTemporaryDir root;
    const std::string home = SystemPaths::sandbox(root.path().toStdString()).home;
    std::vector<DuplicateGroup> groups;
    for (int g = 0; g < 21; ++g) {
        DuplicateGroup group;
        group.id = "group " + std::to_string(g);
        const int count = g == 0 ? copies : 3;
        for (int c = 0; c < count; ++c) {
            DuplicateFile file;
            file.url = home + "/Folder " + std::to_string(c % 50) + "/" + std::to_string(c) + "/photo " +
                std::to_string(g) + ".jpg";
            file.size = 20LL << 20;
            file.reclaimable = file.size;
            group.files.push_back(file);
        }
        groups.push_back(std::move(group));
    }
    Window w(root.path().toStdString(), groups);
    w.duplicates().startScan();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results; })) return 1;
    bench::pauseFor(1500);
    // Each step: the change, its events, and the window painted.
    QElapsedTimer clock;
    const auto step = [&](auto change) {
        clock.start();
        change();
        QApplication::processEvents();
        w.window->repaint();
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    };
    const DuplicateGroup big = groups[0];
    const double open = step([&] { w.duplicates().setFocusedID(big.id); });
    if (!w.screen->inspector() || w.screen->inspector()->group().files.size() != big.files.size()) return 1;
    const double check = step([&] { w.duplicates().toggle(big.files[1], big); });
    const double away = step([&] { w.duplicates().setFocusedID(groups[1].id); });
    const double back = step([&] { w.duplicates().setFocusedID(big.id); });
    std::printf("copies %d open_ms %.1f check_ms %.1f other_group_ms %.1f back_ms %.1f\n", copies, open, check, away,
                back);
    return 0;
}

// `count` made-up groups of `copies` copies each, of files that do not exist.
std::vector<DuplicateGroup> madeUp(const std::string& home, int count, int copies) {
    std::vector<DuplicateGroup> groups;
    groups.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        DuplicateGroup group;
        group.id = std::to_string(i);
        for (int c = 0; c < copies; ++c) {
            DuplicateFile file;
            file.url = home + "/Folder " + std::to_string(c) + "/" + std::to_string(i % 97) + "/clip " +
                std::to_string(i) + ".mov";
            file.size = (12LL << 20) + (i * 7919LL) % (900LL << 20);
            file.reclaimable = file.size;
            group.files.push_back(file);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// The milliseconds of one step: the change, its events, and the whole window painted.
template <class Change>
double timed(bench::BenchWindow& w, Change change) {
    QElapsedTimer clock;
    clock.start();
    change();
    QApplication::processEvents();
    w.window->repaint();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

int confirm(int count) {
    QTemporaryDir root;
    const std::string home = SystemPaths::sandbox(root.path().toStdString()).home;
    Window w(root.path().toStdString(), madeUp(home, count, 3));
    w.duplicates().setMinimumSize(DuplicatesModel::sizes[0]);
    w.duplicates().startScan();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results; })) return 1;
    bench::pauseFor(1500);
    w.duplicates().selectSuggested();
    bench::pauseFor(1000); // the action bar comes in
    QElapsedTimer made;
    double making = 0;
    const double open = timed(w, [&] {
        made.start();
        w.screen->actionBar().button().click();
        making = static_cast<double>(made.nsecsElapsed()) / 1e6;
    });
    if (!w.screen->confirmCard()) return 1;
    const double close = timed(w, [&] { w.screen->confirmCard()->cancelButton()->click(); });
    std::printf("groups %d checked %zu open_ms %.1f (card made in %.1f) cancel_ms %.1f\n", count,
                w.duplicates().checked().size(), open, making, close);
    return 0;
}

int check(int count) {
    QTemporaryDir root;
    const std::string home = SystemPaths::sandbox(root.path().toStdString()).home;
    const std::vector<DuplicateGroup> groups = madeUp(home, count, 3);
    Window w(root.path().toStdString(), groups);
    w.duplicates().setMinimumSize(DuplicatesModel::sizes[0]);
    w.duplicates().startScan();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results; })) return 1;
    bench::pauseFor(1500);
    const DuplicateGroup& one = groups[static_cast<std::size_t>(count / 2)];
    const double checkOne = timed(w, [&] { w.duplicates().toggle(one); });
    bench::pauseFor(800);
    const double uncheckOne = timed(w, [&] { w.duplicates().toggle(one); });
    bench::pauseFor(800);
    w.duplicates().setFocusedID(std::nullopt);
    bench::pauseFor(300);
    const double suggested = timed(w, [&] { w.screen->selectSuggestedButton().click(); });
    bench::pauseFor(800);
    const double checkMore = timed(w, [&] { w.duplicates().toggle(one); });
    std::printf(
        "groups %d check_ms %.1f uncheck_ms %.1f select_suggested_ms %.1f checked %zu "
        "check_with_all_checked_ms %.1f\n",
        count, checkOne, uncheckOne, suggested, w.duplicates().checked().size(), checkMore);
    return 0;
}

// Scans, checks the suggested copies and opens the confirmation, as a user
// would, each step given time to settle; the card, or nothing when a step
// did not come.
ConfirmCard* suggestedCleanCard(Window& w) {
    w.duplicates().startScan();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results; })) return nullptr;
    bench::pauseFor(1500);
    w.duplicates().selectSuggested();
    bench::pauseFor(800);
    w.screen->actionBar().button().click();
    ConfirmCard* card = w.screen->confirmCard();
    if (card) bench::pauseFor(500);
    return card;
}

int failclean(int copies) {
    QTemporaryDir root;
    const std::string home = SystemPaths::sandbox(root.path().toStdString()).home;
    Window w(root.path().toStdString(), madeUp(home, copies, 2));
    w.duplicates().setMinimumSize(DuplicatesModel::sizes[0]);
    ConfirmCard* card = suggestedCleanCard(w);
    if (!card) return 1;
    bench::GapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    card->confirmButton()->click();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::done; })) return 1;
    QApplication::processEvents();
    w.window->repaint();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    bench::pauseFor(500);
    const double gap = gaps.stopMs();
    std::printf("copies %d failures %lld seconds %.3f longest_gap_ms %.1f longest_gap_began_ms %lld\n", copies,
                static_cast<long long>(w.duplicates().celebration()->failures.size()), seconds, gap,
                static_cast<long long>(gaps.longestAt_ / 1'000'000));
    return 0;
}

int undo(int copies, bool realTrash) {
    QTemporaryDir root;
    const std::string home = SystemPaths::sandbox(root.path().toStdString()).home;
    const std::string content(4096, 'x');
    std::vector<DuplicateGroup> groups = madeUp(home, copies, 2);
    for (DuplicateGroup& group : groups)
        for (DuplicateFile& file : group.files) {
            QDir().mkpath(QString::fromStdString(deletingLastComponent(file.url)));
            std::ofstream(file.url, std::ios::binary) << content;
            file.size = file.reclaimable = static_cast<std::int64_t>(content.size());
        }
    Window w(root.path().toStdString(), std::move(groups), realTrash);
    w.duplicates().setMinimumSize(0);
    ConfirmCard* card = suggestedCleanCard(w);
    if (!card) return 1;
    QElapsedTimer clock;
    clock.start();
    card->confirmButton()->click();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::done; })) return 1;
    const double cleaning = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const std::size_t moved = w.duplicates().lastReport() ? w.duplicates().lastReport()->records.size() : 0;
    bench::pauseFor(2500); // the celebration's entrance and count
    auto* overlay = w.window->findChild<CelebrationOverlay*>();
    if (!overlay || !overlay->undoButton()->isVisible()) return 1;
    bench::GapMeter gaps;
    gaps.start();
    clock.start();
    overlay->undoButton()->click();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results && !w.duplicates().isRestoring(); })) return 1;
    const double undoing = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double gap = gaps.stopMs();
    std::printf("copies %d moved %zu trash %s clean_seconds %.3f undo_seconds %.3f undo_longest_gap_ms %.1f\n", copies,
                moved, realTrash ? "real" : "sandbox", cleaning, undoing, gap);
    return 0;
}

int scan(const std::string& root) {
    Window w(root);
    bench::GapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    w.screen->hero().orbButton()->click();
    if (!runUntil([&] { return w.duplicates().phase() == Phase::results; })) {
        std::fprintf(stderr, "no results\n");
        return 1;
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    bench::pauseFor(800);
    std::printf("groups %zu seconds %.3f longest_gap_ms %.1f\n", w.duplicates().groups().size(), seconds,
                gaps.stopMs());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brightnook Bench"));
    Palette::apply(app);
    if (argc >= 3 && std::strcmp(argv[1], "scroll") == 0)
        return scroll(std::atoi(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 600);
    if (argc == 3 && std::strcmp(argv[1], "inspect") == 0) return inspect(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) return scan(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "confirm") == 0) return confirm(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "failclean") == 0) return failclean(std::atoi(argv[2]));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "undo") == 0)
        return undo(std::atoi(argv[2]), argc == 4 && std::strcmp(argv[3], "trash") == 0);
    std::fprintf(
        stderr,
        "usage: brightnook-duplicates-screen-bench scroll <groups> [frames] | inspect <copies> | confirm <groups> | "
        "check <groups> | failclean <copies> | undo <copies> [trash] | scan <root>\n");
    return 2;
}

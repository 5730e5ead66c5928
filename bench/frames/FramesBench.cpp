// Renders the aurora, the sidebar and the whole window offscreen at
// 1160 × 760 for a number of frames and reports milliseconds per frame and
// the CPU time used. Run it pinned to one core to see the cost of an idle
// window:   taskset -c 0 build/default/bench/frames/frames_bench
//
// Options: --frames N (default 300), --save DIR (writes a PNG of each scene).
#include "app/diskmap/DiskMapModel.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/SparkleBurst.h"
#include "app/toolkit/effects/Vortex.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"
#include "app/window/UpdateCard.h"
#include "bench/frames/CoverScenes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace brightnook;

namespace {

// Runs the event loop for `ms` milliseconds (timers, springs, exposure).
void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double wallMs;
    double cpuMs;
};

Result measure(int frames, const std::function<void(int)>& frame) {
    frame(0); // warm caches and fonts first
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    for (int i = 0; i < frames; ++i) frame(i);
    const double elapsed = double(wall.nsecsElapsed()) / 1e6;
    return {elapsed / frames, (cpuSeconds() - cpu0) * 1000 / frames};
}

void report(const char* scene, const Result& r) {
    // CPU per frame over wall per frame: above 1 means more than one core was busy.
    std::printf("%-34s %8.2f ms/frame  %8.2f ms CPU/frame  %5.0f %% of one core at 30 fps\n", scene, r.wallMs, r.cpuMs,
                r.cpuMs * 30 / 10);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("ALSOFT_DRIVERS")) ::setenv("ALSOFT_DRIVERS", "null", 1);
    int frames = 300;
    QString saveDir;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--save") && i + 1 < argc)
            saveDir = QString::fromLocal8Bit(argv[++i]);
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brightnook Bench"));
    Palette::apply(app);

    const QSize size(1160, 760);
    std::printf("frames: %d at %dx%d, device pixel ratio 1\n", frames, size.width(), size.height());

    // The aurora alone, as the background paints it every frame at 30 fps.
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    // A fixed moment (an afternoon in 2026), so that every run paints the same aurora.
    const double t0 = 8.2e8;
    report("aurora", measure(frames, [&](int i) {
               QPainter painter(&canvas);
               AuroraBackground::paintFrame(painter, QRectF(QPointF(0, 0), size), Theme::violet().mesh, t0 + i / 30.0);
           }));
    if (!saveDir.isEmpty()) canvas.save(QDir(saveDir).filePath(QStringLiteral("aurora.png")));
    // Of which: the small mesh picture, before scaling.
    const QSize grid = AuroraBackground::sampleGrid(size);
    report(
        QStringLiteral("  of which the %1 x %2 mesh").arg(grid.width()).arg(grid.height()).toStdString().c_str(),
        measure(frames, [&](int i) { (void)AuroraBackground::renderMesh(Theme::violet().mesh, t0 + i / 30.0, grid); }));

    // The effects, each painted over a still aurora frame as the window
    // shows them: the background is copied in, the effect drawn on top.
    QImage background(size, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&background);
        AuroraBackground::paintFrame(painter, QRectF(QPointF(0, 0), size), Theme::violet().mesh, t0);
    }
    const auto overBackground = [&](const std::function<void(QPainter&)>& paint) {
        canvas = background.copy();
        QPainter painter(&canvas);
        paint(painter);
    };
    report("background copy alone", measure(frames, [&](int) { overBackground([](QPainter&) {}); }));

    // The orb of the hero screen (diameter 330) while scanning: glow, orbits,
    // sphere and ring.
    Orb orb;
    orb.setTheme(Theme::violet());
    orb.setEnergy(1);
    orb.setProgress(0.62);
    const QRectF orbFrame(QPointF(580 - orb.sizeHint().width() / 2.0, 300 - orb.sizeHint().height() / 2.0),
                          QSizeF(orb.sizeHint()));
    report("orb 330, busy, ring", measure(frames, [&](int i) {
               overBackground([&](QPainter& painter) { orb.paintFrame(painter, orbFrame, t0 + i / 60.0); });
           }));
    if (!saveDir.isEmpty()) canvas.save(QDir(saveDir).filePath(QStringLiteral("orb.png")));
    // Of which: the orbits and their lights, calm, into the orb's own picture.
    QImage orbits(orb.sizeHint(), QImage::Format_ARGB32_Premultiplied);
    OrbitPainter orbitPainter;
    report("  of which the calm orbits", measure(frames, [&](int i) {
               orbits.fill(Qt::transparent);
               orbitPainter.draw(orbits, QRectF(orbits.rect()).center(), 330, t0 + i / 30.0, 0, Theme::violet().accent);
           }));

    // The celebration's burst: at 0.3 s (flash and all 300 pieces), and at
    // 2.5 s (the pieces that are left and the 46 flakes of glitter).
    QRandomGenerator random(1);
    const auto pieces = SparkleBurst::randomPieces(random);
    const auto flakes = SparkleBurst::randomFlakes(random);
    for (double at : {0.3, 2.5}) {
        const QByteArray scene = "sparkles at " + QByteArray::number(at) + " s";
        report(scene.constData(), measure(frames, [&](int i) {
                   overBackground([&](QPainter& painter) {
                       SparkleBurst::paint(painter, QSizeF(size), at + i / 3000.0, Theme::mint(), pieces, flakes);
                   });
               }));
        if (!saveDir.isEmpty()) canvas.save(QDir(saveDir).filePath(QStringLiteral("sparkles-%1.png").arg(at)));
    }

    // The vortex with 30 icons: swirling, and 0.3 s into the shockwave.
    double vortexNow = 0;
    Vortex vortex;
    vortex.setClock([&] { return vortexNow; });
    // Seeded, every run draws the same frames: saved frames of two builds compare.
    QRandomGenerator vortexRandom(2);
    vortex.setRandom(&vortexRandom);
    vortex.setTheme(Theme::ocean());
    CleaningShow show;
    for (int i = 0; i < 30; ++i) {
        QPixmap icon(64, 64);
        icon.fill(QColor::fromHsv(i * 37 % 360, 180, 230));
        show.items.push_back({std::to_string(i), QString::number(i), QIcon(icon)});
    }
    show.progress = 0.4;
    vortex.setShow(show);
    vortexNow = 2;
    report("vortex, 520 motes, 11 icons", measure(frames, [&](int i) {
               overBackground([&](QPainter& painter) { vortex.paintFrame(painter, QSizeF(size), 2 + i / 30.0); });
           }));
    if (!saveDir.isEmpty()) canvas.save(QDir(saveDir).filePath(QStringLiteral("vortex.png")));
    show.consumed = 30;
    show.progress = 1;
    show.isFinale = true;
    vortexNow = 20;
    vortex.setShow(show);
    const double wave = vortex.state().wave()->start;
    for (double into : {0.1, 0.6}) {
        const QByteArray scene = "vortex, shockwave at " + QByteArray::number(into) + " s";
        report(scene.constData(), measure(frames, [&](int i) {
                   overBackground(
                       [&](QPainter& painter) { vortex.paintFrame(painter, QSizeF(size), wave + into + i / 3000.0); });
               }));
        if (!saveDir.isEmpty()) canvas.save(QDir(saveDir).filePath(QStringLiteral("shockwave-%1.png").arg(into)));
    }

    // The window's widgets over a fixed volume, sounds off.
    AppModel::Environment environment;
    environment.paths = SystemPaths::sandbox(QDir::tempPath().toStdString());
    environment.fullDiskAccess = [] { return true; };
    environment.volumeSpace = [](const std::string&) {
        return std::optional(DiskUsage::VolumeSpace{312'000'000'000, 994'000'000'000});
    };
    SoundPlayer sounds(QStringLiteral("/nonexistent"));
    environment.sounds = &sounds;
    AppModel model(environment);
    model.addFreed(0);
    Updater updater;

    Sidebar sidebar(model, updater);
    sidebar.resize(Sidebar::fixedWidth, size.height());
    QImage side(sidebar.size(), QImage::Format_ARGB32_Premultiplied);
    report("sidebar", measure(frames, [&](int) {
               side.fill(Qt::transparent);
               sidebar.render(&side);
           }));

    if (!saveDir.isEmpty()) {
        // The cards in their fuller states, for a look at them.
        model.addFreed(4'200'000'000);
        UpdateCard card(model, updater);
        UpdateManifest manifest;
        manifest.version = "1.4";
        manifest.notes = "Faster scans";
        card.setManifest(manifest);
        card.resize(Sidebar::fixedWidth - 24, card.heightForWidth(Sidebar::fixedWidth - 24));
        sidebar.show();
        spin(100); // let the layouts take the new lines
        QImage cards(QSize(Sidebar::fixedWidth, card.height() + side.height()), QImage::Format_ARGB32_Premultiplied);
        cards.fill(QColor(30, 16, 60));
        card.render(&cards, QPoint(12, 0));
        side.fill(Qt::transparent);
        sidebar.render(&side);
        QPainter(&cards).drawImage(0, card.height(), side);
        cards.save(QDir(saveDir).filePath(QStringLiteral("cards.png")));
        model.addFreed(-4'200'000'000);
    }

    RootView root(model, updater);
    root.resize(size);
    root.show();
    spin(100);
    report("window (aurora + sidebar + panel)", measure(frames, [&](int) { root.render(&canvas); }));
    // What an aurora frame costs the live window: its repaint also redraws
    // the translucent sidebar and panel above it, into the backing store.
    report("window, one aurora frame repainted", measure(frames, [&](int) { root.aurora().repaint(); }));
    if (!saveDir.isEmpty()) canvas.save(QDir(saveDir).filePath(QStringLiteral("window.png")));

    // Covered by a cleaning, its overlay on top.
    benchCoveredWindow(
        root, model,
        [&](const char* scene, const std::function<void(int)>& frame) { report(scene, measure(frames, frame)); },
        saveDir);
    return 0;
}

/*
 * Drives the root view through covered scenes to time its frames and, given a save folder, to save
 * pictures of them. benchCoveredWindow starts a cleaning show on the uninstaller model and times
 * aurora repaints twice: first with the row covered and blurred beneath it, then with the standard
 * cleaning overlay on top. Around each timing it counts the cover effect's blurs. With a save
 * folder it also renders the cleaning and the celebration, then hands over to saveScreens, which
 * places a hero screen and a confirm card and renders each. spinFor pumps events between steps so
 * fades and animations move on.
 */
#include "bench/frames/CoverScenes.h"

#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/effects/Vortex.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/widgets/CleaningOverlay.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/CoverEffect.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/uninstaller/UninstallerModel.h"
#include "app/window/AppModel.h"
#include "app/window/RootView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <cstdio>

namespace brightnook {

namespace {

// Keeps the event loop running for at least `ms` milliseconds, each processEvents call taking up
// to 5 ms, so timers and animations advance as they would in the live window.
void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A fixed show: 12 items cycling through four symbols (item 5 takes symbols[1], item 8
// symbols[0]), 4 of them consumed, progress at 0.4.
CleaningShow aShow() {
    CleaningShow show;
    show.title = QStringLiteral("Uninstalling…");
    show.status = QStringLiteral("Example Studio.app");
    show.progress = 0.4;
    const QStringList symbols{QStringLiteral("shippingbox.fill"), QStringLiteral("archivebox.fill"),
                              QStringLiteral("doc.text.fill"), QStringLiteral("folder.fill")};
    for (int i = 0; i < 12; ++i)
        show.items.push_back(
            {std::to_string(i), QStringLiteral("App %1").arg(i), Symbols::icon(symbols[i % 4], Qt::white)});
    show.consumed = 4;
    return show;
}

} // namespace

// Declared ahead because benchCoveredWindow calls it before its definition.
void saveScreens(RootView& root, AppModel& model, const QString& saveDir);

void benchCoveredWindow(RootView& root, AppModel& model, const FrameTiming& time, const QString& saveDir) {
    UninstallerModel& uninstaller = *model.uninstaller();
    QImage canvas(root.size(), QImage::Format_ARGB32_Premultiplied);

    // The covered row alone: the aurora repaints beneath the kept blurred row.
    root.setOverlayMaker({});
    uninstaller.beginCleaning(aShow());
    spinFor(1200); // the cover settles
    // Read before and after the timing; the printed difference is the number of blurs the timed
    // frames caused.
    int blurs = root.coverEffect().blurCount();
    time("covered row, one aurora frame", [&](int) { root.aurora().repaint(); });
    std::printf("  blurs of the row during those frames: %d\n", root.coverEffect().blurCount() - blurs);

    // With the cleaning overlay on top: one frame of the live window, as the
    // aurora and the vortex both ask for it.
    root.setOverlayMaker([&root](RootView::Overlay layer) { return root.makeStandardOverlay(layer); });
    spinFor(1200); // the overlay has faded in
    // The vortex seeded and on a fixed clock: its saved frames compare between builds.
    auto* overlay = qobject_cast<CleaningOverlay*>(root.overlayViews().at(0));
    // Seed 3 and a clock held at 100 make every run draw the same vortex, so saved frames can be
    // compared.
    QRandomGenerator random(3);
    if (overlay) {
        overlay->vortex()->setRandom(&random);
        overlay->vortex()->setClock([] { return 100.0; });
        overlay->vortex()->setShow(overlay->vortex()->show());
    }
    blurs = root.coverEffect().blurCount();
    time("covered + cleaning overlay, one frame", [&](int) { root.aurora().repaint(); });
    // Every second vortex frame the aurora moves on as well (15 of its frames
    // a second, on the same beat): the window's dearest frame renders a new
    // aurora picture too.
    time("  the same with a new aurora frame", [&](int i) {
        // Frame i sets the aurora clock to 8.2e8 + i/15, one fifteenth further each frame; frame
        // 30, for example, is 8.2e8 + 2.
        const double at = 8.2e8 + i / 15.0;
        root.aurora().setClock([at] { return at; });
        root.aurora().repaint();
    });
    // Clears the fixed clock so the aurora runs on its own clock again after this timing.
    root.aurora().setClock({});
    std::printf("  blurs of the row during those frames: %d\n", root.coverEffect().blurCount() - blurs);
    if (overlay) {
        QImage layer(root.size(), QImage::Format_ARGB32_Premultiplied);
        // Paints only the vortex, at the fixed time 102.0, into a layer cleared each frame, so its
        // share of the whole frame shows apart.
        time("  of which the vortex", [&](int) {
            layer.fill(Qt::transparent);
            QPainter painter(&layer);
            overlay->vortex()->paintFrame(painter, QSizeF(root.size()), 102.0);
        });
        if (!saveDir.isEmpty()) layer.save(QDir(saveDir).filePath(QStringLiteral("covered-vortex.png")));
    }
    // With an empty save folder nothing is rendered, and the celebration is never shown.
    if (!saveDir.isEmpty()) {
        root.render(&canvas);
        canvas.save(QDir(saveDir).filePath(QStringLiteral("covered-cleaning.png")));
        uninstaller.finishCleaning(Celebration{QStringLiteral("Removed"),
                                               7'400'000'000,
                                               QStringLiteral("3 apps and their leftovers went to the Trash."),
                                               {}});
        spinFor(1600);
        root.render(&canvas);
        canvas.save(QDir(saveDir).filePath(QStringLiteral("covered-celebration.png")));
    }
    // Called whether or not a celebration was finished, so the uninstaller leaves this bench with
    // none up.
    uninstaller.dismissCelebration();
    if (!saveDir.isEmpty()) saveScreens(root, model, saveDir);
}

void saveScreens(RootView& root, AppModel& model, const QString& saveDir) {
    // The hero screen as a tool places it, before and during a scan, with the
    // access request shown as it would be without Full Disk Access.
    const bool access = model.hasFullDiskAccess();
    model.setHasFullDiskAccess(false);
    auto* hero = new HeroScreen(model, QStringLiteral("Uninstall for real"),
                                QStringLiteral("Remove apps together with everything they leave around your Mac."),
                                QStringLiteral("Scan"), Theme::violet());
    root.setScreen(Section::uninstall, hero);
    model.setSection(Section::uninstall);
    QImage canvas(root.size(), QImage::Format_ARGB32_Premultiplied);
    spinFor(600);
    root.render(&canvas);
    canvas.save(QDir(saveDir).filePath(QStringLiteral("hero-welcome.png")));
    hero->setScanning(true);
    hero->setProgress(0.35);
    hero->setScanningName(QStringLiteral("Example Studio.app"));
    hero->setScanningIcon(Symbols::icon(QStringLiteral("shippingbox.fill"), Qt::white));
    spinFor(900);
    root.render(&canvas);
    canvas.save(QDir(saveDir).filePath(QStringLiteral("hero-scanning.png")));
    hero->setScanning(false);

    auto* card = new ConfirmCard(QStringLiteral("Uninstall 2 apps?"), QStringLiteral("Uninstall"), Theme::violet());
    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(new Notice(QStringLiteral("Example Studio and Sample Notes go to the Trash with 14 leftovers, "
                                               "4.2 GB in all."),
                                QStringLiteral("trash.fill"), Theme::violet().accent));
    lines->addWidget(new Notice(QStringLiteral("Sample Notes is open and will be asked to quit."),
                                QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 214, 10)));
    card->setBody(body);
    card->presentOver(&root);
    spinFor(300);
    root.render(&canvas);
    canvas.save(QDir(saveDir).filePath(QStringLiteral("confirm-card.png")));
    // Deleted right after its render, so the card does not stay presented over the root.
    delete card;
    model.setHasFullDiskAccess(access);
}

} // namespace brightnook

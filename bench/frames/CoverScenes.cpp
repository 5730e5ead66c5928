#include "bench/frames/CoverScenes.h"

#include "app/shell/effects/Aurora.h"
#include "app/shell/look/Symbols.h"
#include "app/shell/model/AppModel.h"
#include "app/shell/widgets/CoverEffect.h"
#include "app/shell/widgets/RootView.h"
#include "app/uninstaller/UninstallerModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>

namespace brightnook {

namespace {

void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

CleaningShow aShow()
{
    CleaningShow show;
    show.title = QStringLiteral("Uninstalling…");
    show.status = QStringLiteral("Example Studio.app");
    show.progress = 0.4;
    const QStringList symbols{QStringLiteral("shippingbox.fill"), QStringLiteral("archivebox.fill"),
                              QStringLiteral("doc.text.fill"), QStringLiteral("folder.fill")};
    for (int i = 0; i < 12; ++i)
        show.items.push_back({std::to_string(i), QStringLiteral("App %1").arg(i), Symbols::icon(symbols[i % 4], Qt::white)});
    show.consumed = 4;
    return show;
}

} // namespace

void benchCoveredWindow(RootView& root, AppModel& model, const FrameTiming& time, const QString& saveDir)
{
    UninstallerModel& uninstaller = *model.uninstaller();
    uninstaller.beginCleaning(aShow());
    spinFor(1200);  // the cover settles, the overlay has faded in
    const int blurs = root.coverEffect().blurCount();
    QImage canvas(root.size(), QImage::Format_ARGB32_Premultiplied);
    time("covered + cleaning overlay, render", [&](int) { root.render(&canvas); });
    // One frame of the live window: the aurora and the vortex both ask for
    // it; the backing store repaints the aurora, lays the kept blurred row
    // over it and draws the overlay on top.
    time("covered + cleaning overlay, window frame", [&](int) { root.repaint(); });
    time("covered, one aurora frame repainted", [&](int) { root.aurora().repaint(); });
    std::printf("  blurs of the row during those frames: %d\n", root.coverEffect().blurCount() - blurs);
    if (!saveDir.isEmpty()) {
        root.render(&canvas);
        canvas.save(QDir(saveDir).filePath(QStringLiteral("covered-cleaning.png")));
        uninstaller.finishCleaning(Celebration{QStringLiteral("Removed"), 7'400'000'000,
                                               QStringLiteral("3 apps and their leftovers went to the Trash."),
                                               {}});
        spinFor(1600);
        root.render(&canvas);
        canvas.save(QDir(saveDir).filePath(QStringLiteral("covered-celebration.png")));
    }
    uninstaller.dismissCelebration();
}

} // namespace brightnook

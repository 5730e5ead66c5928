// A window that shows one of the effects over the aurora, for looking at
// them by eye (on a virtual display too):
//   effects_demo orb | vortex | celebration [seconds before the finale]
#include "app/toolkit/effects/Aurora.h"
#include "app/toolkit/effects/CountingBytes.h"
#include "app/toolkit/effects/DrawnCheck.h"
#include "app/toolkit/effects/Orb.h"
#include "app/toolkit/effects/OrbButton.h"
#include "app/toolkit/effects/SparkleBurst.h"
#include "app/toolkit/effects/Vortex.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/look/Theme.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace brightnook;

// Picks the scene from the first argument; any name other than "vortex" or "celebration" falls
// through to the orb. The second argument means something different per scene, and the celebration
// ignores it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Palette::apply(app);
    const char* scene = argc > 1 ? argv[1] : "orb";
    // std::atof gives 0 for text that is not a number, so the vortex would go straight to its
    // finale after one tick.
    const double finaleAfter = argc > 2 ? std::atof(argv[2]) : 3.0;

    QWidget window;
    window.resize(1160, 760);
    auto* aurora = new AuroraBackground(&window);
    aurora->resize(window.size());

    if (!std::strcmp(scene, "vortex")) {
        const Theme& theme = Theme::ocean();
        aurora->setTheme(theme);
        auto* vortex = new Vortex(&window);
        vortex->resize(window.size());
        vortex->setTheme(theme);
        // Shared so the show outlives this block: the timer's lambda captures it and keeps
        // advancing it after main has moved on.
        auto show = std::make_shared<CleaningShow>();
        for (int i = 0; i < 14; ++i) {
            QPixmap icon(64, 64);
            icon.fill(Qt::transparent);
            QPainter painter(&icon);
            painter.setRenderHint(QPainter::Antialiasing);
            // A hue step of 47 degrees spreads the 14 icons around the colour wheel; for example,
            // i = 8 gives 376 mod 360 = 16.
            painter.setBrush(QColor::fromHsv(i * 47 % 360, 170, 240));
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
            painter.end();
            show->items.push_back({std::to_string(i), QString::number(i), QIcon(icon)});
        }
        vortex->setShow(*show);
        // One item every 0.2 s, then the finale.
        auto* timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, vortex, [vortex, show, timer, finaleAfter] {
            // Ticks come every 0.2 s, five per second, so the cap is finaleAfter * 5 items. The
            // default of 3 allows 15, more than the 14 items, so all are consumed. An argument of
            // 1 stops at 5 items, with progress 5/14 ≈ 0.36.
            if (show->consumed < int(show->items.size()) && show->consumed < int(finaleAfter * 5)) {
                ++show->consumed;
                show->progress = double(show->consumed) / double(show->items.size());
            } else {
                // The finale tick still reaches setShow below, so the vortex receives the show
                // with isFinale set before the timer stops.
                show->isFinale = true;
                timer->stop();
            }
            vortex->setShow(*show);
        });
        // The ticks start 1.5 s after launch, so the vortex is seen swirling with nothing consumed
        // yet.
        QTimer::singleShot(1500, timer, [timer] { timer->start(200); });
    } else if (!std::strcmp(scene, "celebration")) {
        const Theme& theme = Theme::mint();
        aurora->setTheme(theme);
        auto* burst = new SparkleBurst(&window);
        burst->resize(window.size());
        burst->setTheme(theme);
        auto* column = new QWidget(&window);
        auto* layout = new QVBoxLayout(column);
        auto* check = new DrawnCheck;
        check->setTheme(theme);
        layout->addWidget(check, 0, Qt::AlignHCenter);
        auto* figure = new CountingBytes;
        figure->setFont(Fonts::rounded(78, QFont::Black));
        QLinearGradient fill(0, 0, 0, 90);
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, theme.highlight);
        figure->setFill(fill);
        QColor glow = theme.accent;
        glow.setAlphaF(0.65f);
        figure->setGlow(glow, 22);
        figure->setTotal(2'431'000'000);
        layout->addWidget(figure, 0, Qt::AlignHCenter);
        // The window has no layout, so the column is placed by hand: 150 px down, across the full
        // 1160 px width.
        column->setGeometry(0, 150, 1160, 400);
        figure->countTo(2'431'000'000, 1.6);
    } else {
        const Theme& theme = Theme::violet();
        aurora->setTheme(theme);
        auto* orb = new Orb(&window);
        orb->setTheme(theme);
        orb->setDiameter(330);
        // Scanning depends on whether a second argument is present, not on its value. "orb 0"
        // scans with progress 0.
        const bool scanning = argc > 2;
        orb->setEnergy(scanning ? 1 : 0);
        if (scanning) orb->setProgress(finaleAfter);
        auto* button = new OrbButton(QStringLiteral("Scan"));
        button->setTheme(theme);
        orb->setCenter(button);
        orb->resize(orb->sizeHint());
        // Centred horizontally, 120 px from the top.
        orb->move((window.width() - orb->width()) / 2, 120);
    }
    window.show();
    // Without a window manager (a bare virtual display) nothing activates
    // the window, and the effects would rest as in a background window.
    window.activateWindow();
    return app.exec();
}

// What the window benchmarks share: an event loop that runs until something
// holds, and the app's whole window over a sandbox, shown on one section and
// settled, with silent sounds and no update checks, and a meter of the
// longest time the window was held up.
#pragma once

#include "app/toolkit/model/Section.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/MainWindow.h"
#include "core/foundation/SystemPaths.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

namespace brightnook::bench {

// Runs the event loop until `done` holds (or `limitMs` pass), looking every
// 5 ms; the loop sleeps in between, as a window's does. Answers `done()`.
template <class Done>
bool runUntil(Done done, qint64 limitMs = 600'000) {
    QEventLoop loop;
    QTimer look;
    QElapsedTimer timer;
    timer.start();
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > limitMs) loop.quit();
    });
    look.start(5);
    if (!done()) loop.exec();
    return done();
}

// Runs the event loop for `milliseconds`.
inline void pauseFor(qint64 milliseconds) {
    QElapsedTimer timer;
    timer.start();
    runUntil([&] { return timer.elapsed() >= milliseconds; });
}

// The window over the sandbox at `root`, on `section`, shown, exposed and
// given half a second for its first paints, fonts and icon theme.
// `privileged` runs the administrator scripts (none: the app's own);
// `beforeWindow` sees the model before any screen is made (to connect first).
// With `realTrash`, items go to a real Trash in the sandbox (<root>/data/Trash,
// as $XDG_DATA_HOME says) rather than to the sandbox's Trash folder.
struct BenchWindow {
    BenchWindow(const std::string& root, Section section, std::shared_ptr<const PrivilegedRunner> privileged = {},
                const std::function<void(AppModel&)>& beforeWindow = {}, bool realTrash = false) {
        AppModel::Environment environment;
        environment.paths = SystemPaths::sandbox(root);
        if (realTrash) {
            environment.paths.trashOverride.reset();
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root + "/data"));
        }
        environment.fullDiskAccess = [] { return true; };
        environment.sounds = &sounds;
        if (privileged) environment.privileged = std::move(privileged);
        model = std::make_unique<AppModel>(environment);
        model->setSection(section);
        if (beforeWindow) beforeWindow(*model);
        window = std::make_unique<MainWindow>(*model, updater);
        window->show();
        runUntil([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); });
        pauseFor(500);
    }

    SoundPlayer sounds{QStringLiteral("/nonexistent")};
    Updater updater;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
};

// The longest gap between the ticks of a 16 ms timer: how long the window
// was held up at most while it runs.
class GapMeter {
public:
    GapMeter() {
        timer_.setInterval(16);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0 && now - last_ > longest_) {
                longest_ = now - last_;
                longestAt_ = last_;
            }
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = -1;
        longest_ = 0;
        timer_.start();
    }
    double stopMs() {
        timer_.stop();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;

public:
    // When the longest gap began, in milliseconds after the start.
    qint64 longestAt_ = 0;
};

} // namespace brightnook::bench

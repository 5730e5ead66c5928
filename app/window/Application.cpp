/*
 * Builds the running application at startup. It applies the palette and the drawn icon, then picks
 * live or sandbox locations from the BRIGHTNOOK_SANDBOX variable. For a sandbox it also moves the
 * settings and the thumbnail cache below the sandbox's home. It then creates the updater, the
 * model and the window in that order, because the window holds references to the other two.
 * didFinishLaunching shows the window and starts the updater, and QApplication's aboutToQuit
 * signal runs willTerminate.
 */
#include "app/window/Application.h"

#include "app/toolkit/effects/Glint.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/look/Thumbnails.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/MainWindow.h"

#include <QApplication>
#include <QPainter>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace brightnook {

// Parented to the QApplication, so the Qt object tree deletes this object, and with it the
// updater, model and window, when the QApplication goes.
Application::Application(QApplication& app) : QObject(&app) {
    Palette::apply(app);
    QApplication::setWindowIcon(icon());
    // Closing the one window ends the application.
    app.setQuitOnLastWindowClosed(true);

    AppModel::Environment environment;
    environment.paths = startupPaths(std::getenv("BRIGHTNOOK_SANDBOX"));
    // Runs before the updater, model and window exist, so any settings they open use the folder
    // chosen here.
    placeSettings(environment.paths);
    updater_ = std::make_unique<Updater>();
    Thumbnails::setSharedFolder(thumbnailFolder(environment.paths));
    // State kept by earlier builds in the macOS-style folder moves once.
    (void)environment.paths.moveLegacySupportDirectory();
    model_ = std::make_unique<AppModel>(std::move(environment));
    // The window keeps references to the model and the updater, so both must be built first.
    window_ = std::make_unique<MainWindow>(*model_, *updater_);

    connect(&app, &QCoreApplication::aboutToQuit, this, &Application::willTerminate);
}

// The unique_ptr members are destroyed in reverse order of declaration: the window first, then the
// model, then the updater, so nothing outlives what it refers to.
Application::~Application() = default;

void Application::didFinishLaunching() {
    window_->show();
    window_->raise();
    window_->activateWindow();
    updater_->start();
}

// The result of replaceApp is ignored; quitting goes on either way.
void Application::willTerminate() { (void)updater_->replaceApp(); }

SystemPaths Application::startupPaths(const char* sandbox) {
    // A missing or empty variable means a normal run.
    if (!sandbox || !*sandbox) return SystemPaths::live();
    struct stat info {};
    if (::stat(sandbox, &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "BRIGHTNOOK_SANDBOX is not a folder, using the live paths: %s\n", sandbox);
        return SystemPaths::live();
    }
    // Relative names work too: the engines expect absolute paths.
    char* resolved = ::realpath(sandbox, nullptr);
    // realpath with a null buffer allocates its result. If it fails, the text as given is kept,
    // and free of a null pointer does nothing.
    const std::string root = resolved ? resolved : sandbox;
    std::free(resolved);
    return SystemPaths::sandbox(root);
}

void Application::placeSettings(const SystemPaths& paths) {
    // For a sandbox whose home is /tmp/h, both native and INI user settings go to /tmp/h/.config.
    if (paths == SystemPaths::live()) return;
    const QString folder = QString::fromStdString(appendingPath(paths.home, ".config"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

std::optional<std::string> Application::thumbnailFolder(const SystemPaths& paths) {
    // A sandbox stands in for the Trash, and for the desktop's caches too.
    if (paths.trashOverride) return appendingPath(paths.home, ".cache/thumbnails");
    // A live run uses the desktop's folder for this home, which may be absent.
    return Thumbnails::liveSharedFolder(paths.home);
}

QIcon Application::icon() {
    QIcon result;
    for (int side : {34, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const Theme& theme = Theme::violet();
        // Insets the tile by 4% of the side on each edge. At side 64 it starts at 2.56 and is
        // 58.88 wide, with a corner radius of 14.72.
        const QRectF tile(side * 0.04, side * 0.04, side * 0.92, side * 0.92);
        QLinearGradient back(tile.topLeft(), tile.bottomRight());
        back.setColorAt(0, theme.mesh[1]);
        back.setColorAt(0.55, theme.mesh[4]);
        back.setColorAt(1, theme.mesh[8]);
        painter.fillPath(Surfaces::continuousRect(tile, side * 0.23), back);
        // A bright nook: a glint resting in the lower corner of a soft arc.
        QLinearGradient star(tile.topLeft(), tile.bottomRight());
        star.setColorAt(0, Qt::white);
        star.setColorAt(1, theme.highlight.lighter(130));
        painter.setPen(QPen(QColor(255, 255, 255, 110), side * 0.045, Qt::SolidLine, Qt::RoundCap));
        // Qt angles are in sixteenths of a degree. The arc starts at 200° and sweeps 160° to 360°,
        // drawing the lower part of the circle.
        painter.drawArc(QRectF(side * 0.2, side * 0.2, side * 0.6, side * 0.6), 200 * 16, 160 * 16);
        painter.fillPath(Glint::path(QPointF(side * 0.5, side * 0.53), side * 0.26), star);
        painter.fillPath(Glint::path(QPointF(side * 0.73, side * 0.28), side * 0.08), QColor(255, 255, 255, 220));
        // Ends the painting before the pixmap is copied into the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace brightnook

// Writes the application's icon, as the app draws it, into an icon theme
// folder: <folder>/<size>x<size>/apps/<name>.png for each size it has.
// Usage: brightnook-icon <theme folder> <name>
#include "app/window/Application.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brightnook-icon <theme folder> <name>\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QIcon icon = brightnook::Application::icon();
    for (const QSize& size : icon.availableSizes()) {
        // Only the sizes an icon theme looks up.
        if (!QList<int>{16, 22, 24, 32, 48, 64, 96, 128, 256, 512}.contains(size.width())) continue;
        const QString apps = QStringLiteral("%1/%2x%3/apps").arg(folder).arg(size.width()).arg(size.height());
        if (!QDir().mkpath(apps) || !icon.pixmap(size).save(apps + QLatin1Char('/') + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "brightnook-icon: cannot write into %s\n", qPrintable(apps));
            return 1;
        }
    }
    return 0;
}

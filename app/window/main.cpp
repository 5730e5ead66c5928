// Starts Brightnook: one window with the sidebar and the four tools.
#include "app/window/Application.h"

#include <QApplication>
#include <QTimer>

#include <csignal>

int main(int argc, char** argv) {
    // A child that exits early must not take the app down with it.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication::setOrganizationName(QStringLiteral("Brightnook"));
    QApplication::setApplicationName(QStringLiteral("Brightnook"));
    QApplication::setApplicationVersion(QStringLiteral(BRIGHTNOOK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.brightnook.Brightnook"));
    QApplication app(argc, argv);

    brightnook::Application brightnook(app);
    QTimer::singleShot(0, &brightnook, &brightnook::Application::didFinishLaunching);
    return app.exec();
}

// Starts Brightnook: one window with the sidebar and the four tools.
#include "app/window/Application.h"
#include "core/foundation/Patience.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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
    const int code = app.exec();
    // Threads given up on inside folders the system held up may stay blocked
    // in the kernel until the file system answers, if it ever does. Nothing
    // is left to do for them: settings are written as they change and a
    // staged update is in place by now. End here rather than wait in the
    // teardown for threads that may never come back.
    if (brightnook::Patience::threadsGivenUpOn() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

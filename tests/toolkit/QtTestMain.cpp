// Entry point of the GUI test suite: an offscreen QApplication, silent audio
// and settings kept in a folder of their own.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // A child that exits early must not kill the suite through a write to its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    // Set before the application exists, so test discovery at build time needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The real playback path runs, without hardware. A test that records what
    // was played starts the suite again with a configuration of its own.
    if (!std::getenv("ALSOFT_CONF")) ::setenv("ALSOFT_DRIVERS", "null", 1);
    // Preferences go to a folder of the suite's own, never the user's.
    const std::string settings =
        QDir::tempPath().toStdString() + "/brightnook-shell-tests-" + std::to_string(::getpid());
    ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brightnook Tests"));
    QApplication::setApplicationName(QStringLiteral("shell_tests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(settings)).removeRecursively();
    return result;
}

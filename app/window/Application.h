// The running application: it owns the updater (as a desktop app's delegate
// would), the one root model and the window, and wires launch and quit.
#pragma once

#include "core/foundation/SystemPaths.h"

#include <QIcon>
#include <QObject>

#include <memory>
#include <optional>
#include <string>

class QApplication;

namespace brightnook {

class AppModel;
class MainWindow;
class Updater;

class Application final : public QObject {
    Q_OBJECT

public:
    // Creates the updater, then the root model (which reads the disk
    // figures), then the window. No scan starts.
    explicit Application(QApplication& app);
    ~Application() override;

    AppModel& model() const { return *model_; }
    MainWindow& window() const { return *window_; }

    // Shows and activates the window, then starts the updater's schedule.
    void didFinishLaunching();
    // Lets the updater put a staged update in place of this copy.
    void willTerminate();

    // The application's icon, drawn in the Uninstaller's colours.
    static QIcon icon();

    // The live locations, or SystemPaths::sandbox of the folder that
    // `sandbox` names (BRIGHTNOOK_SANDBOX) when it is an existing folder.
    static SystemPaths startupPaths(const char* sandbox);
    // Where the settings live for a run at `paths`: where Qt keeps them for
    // the live locations, else (a sandbox) in the ".config" folder of the
    // sandbox's home, so a sandboxed run leaves the user's settings alone.
    // Applies to the settings opened afterwards.
    static void placeSettings(const SystemPaths& paths);
    // The desktop's shared thumbnail cache, or a sandbox's own below its home.
    static std::optional<std::string> thumbnailFolder(const SystemPaths& paths);

private:
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace brightnook

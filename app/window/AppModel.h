// The one root state of the application: what every screen shares (the
// section on screen, Full Disk Access, the sound switch, the lifetime total
// of freed bytes, the home volume's space) and the four tool models, with
// what the window derives from them. Lives on the GUI thread.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Section.h"

#include <vector>

namespace brightnook {

class ToolModel;
class UninstallerModel;
class SlimmerModel;
class DuplicatesModel;
class DiskMapModel;

class AppModel final : public AppState {
    Q_OBJECT

public:
    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(Environment environment, QObject* parent = nullptr);
    ~AppModel() override;

    UninstallerModel* uninstaller() const { return uninstaller_; }
    SlimmerModel* slimmer() const { return slimmer_; }
    DuplicatesModel* duplicates() const { return duplicates_; }
    DiskMapModel* diskMap() const { return diskMap_; }
    // The tools that remove things (the Uninstaller, Slim Down and
    // Duplicates, in that order): whatever the window derives from the
    // tools' state, it reads from these.
    const std::vector<ToolModel*>& tools() const { return tools_; }
    // The removing tool of a section; null for the Disk Map.
    ToolModel* tool(Section section) const;

    // Mint while a cleaning tool celebrates freed bytes, else the section's theme.
    const Theme& theme() const;
    // True while any tool cleans, puts items back or restores.
    bool isBusy() const;

Q_SIGNALS:
    void themeChanged();
    void isBusyChanged();

private:
    void sectionSettled() override;
    void watchTools();
    void recomputeDerived();

    UninstallerModel* uninstaller_ = nullptr;
    SlimmerModel* slimmer_ = nullptr;
    DuplicatesModel* duplicates_ = nullptr;
    DiskMapModel* diskMap_ = nullptr;
    std::vector<ToolModel*> tools_;

    QString themeName_; // last announced theme, so themeChanged fires on real changes only
    bool busy_ = false; // last announced busy flag
};

} // namespace brightnook

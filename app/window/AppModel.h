// The one root state of the application: the section on screen, Full Disk
// Access, the sound switch, the lifetime total of freed bytes, the home
// volume's space and the four tool models. Lives on the GUI thread.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/Section.h"
#include "core/foundation/DiskUsage.h"
#include "core/foundation/SystemPaths.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

struct InstalledApp;
class SoundPlayer;
class ToolModel;
class UninstallerModel;
class SlimmerModel;
class DuplicatesModel;
class DiskMapModel;
class PrivilegedRunner;
class Remover;

class AppModel final : public QObject {
    Q_OBJECT

public:
    // What the model reads from the outside world; tests pass their own.
    struct Environment {
        SystemPaths paths = SystemPaths::live();
        std::function<bool()> fullDiskAccess; // empty: Permissions::hasFullDiskAccess
        std::function<std::optional<DiskUsage::VolumeSpace>(const std::string&)> volumeSpace; // empty: DiskUsage
        SoundPlayer* sounds = nullptr; // null: SoundPlayer::shared()
        // What removals run protected items with, and whether the user may
        // write a path; empty: the administrator prompt and access(W_OK).
        std::shared_ptr<const PrivilegedRunner> privileged;
        std::function<bool(const std::string&)> canWrite;
    };

    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(Environment environment, QObject* parent = nullptr);
    ~AppModel() override;

    const SystemPaths& paths() const { return paths_; }
    // A removal engine over `paths` with the environment's runner and can-write check.
    Remover remover() const;
    // The environment's runner of administrator scripts and can-write check
    // (empty: access(W_OK)), which the other engines take too.
    const std::shared_ptr<const PrivilegedRunner>& privileged() const { return privileged_; }
    const std::function<bool(const std::string&)>& canWrite() const { return canWrite_; }
    // The free and total space of the volume of `path`, as the environment reads it.
    std::optional<DiskUsage::VolumeSpace> volumeSpace(const std::string& path) const { return volumeSpace_(path); }

    Section section() const { return section_; }
    void setSection(Section section);

    bool hasFullDiskAccess() const { return hasFullDiskAccess_; }
    void setHasFullDiskAccess(bool value);
    // Re-reads the Full Disk Access test (the window does so on activation).
    void refreshFullDiskAccess();

    bool accessPromptDismissed() const { return accessPromptDismissed_; }
    void setAccessPromptDismissed(bool value);

    bool soundEnabled() const { return soundEnabled_; }
    // Stores the value and passes it on to the sound player, even when unchanged.
    void setSoundEnabled(bool value);

    std::int64_t lifetimeBytes() const { return lifetimeBytes_; }
    // Stores the value under "lifetimeBytes", even when unchanged.
    void setLifetimeBytes(std::int64_t value);

    std::int64_t diskFree() const { return diskFree_; }
    std::int64_t diskTotal() const { return diskTotal_; }

    UninstallerModel* uninstaller() const { return uninstaller_; }
    SlimmerModel* slimmer() const { return slimmer_; }
    DuplicatesModel* duplicates() const { return duplicates_; }
    DiskMapModel* diskMap() const { return diskMap_; }
    // The tools that remove things (the Uninstaller, Slim Down and
    // Duplicates, in that order): whatever the window derives from the
    // tools' state, it reads from these.
    const std::vector<ToolModel*>& tools() const { return tools_; }

    // Mint while a cleaning tool celebrates freed bytes, else the section's palette.
    const Theme& theme() const;
    // True while any tool cleans, puts items back or restores.
    bool isBusy() const;

    // Re-reads the free and total space of the home volume; keeps the last
    // figures when they cannot be read.
    void refreshDisk();
    // Adds a (signed) byte count to the lifetime total, stores it and re-reads the disk.
    void addFreed(std::int64_t bytes);

    // Asks the running copies of `apps` to quit (SIGTERM), waits up to 40 × 250 ms
    // without blocking, then calls `done` with the apps still running (once per
    // running copy, in order).
    void quit(const std::vector<InstalledApp>& apps, std::function<void(std::vector<InstalledApp>)> done);
    // True when a running process's executable lies inside the app's bundle.
    bool isRunning(const InstalledApp& app) const;

    SoundPlayer& sounds() const { return *sounds_; }

Q_SIGNALS:
    void sectionChanged();
    void hasFullDiskAccessChanged();
    void accessPromptDismissedChanged();
    void soundEnabledChanged();
    void lifetimeBytesChanged();
    void diskFreeChanged();
    void diskTotalChanged();
    void themeChanged();
    void isBusyChanged();

private:
    void watchTools();
    void recomputeDerived();

    SystemPaths paths_;
    std::function<bool()> fullDiskAccess_;
    std::function<std::optional<DiskUsage::VolumeSpace>(const std::string&)> volumeSpace_;
    SoundPlayer* sounds_ = nullptr;
    std::shared_ptr<const PrivilegedRunner> privileged_;
    std::function<bool(const std::string&)> canWrite_;

    Section section_ = Section::uninstall;
    bool hasFullDiskAccess_ = false;
    bool accessPromptDismissed_ = false;
    bool soundEnabled_ = true;
    std::int64_t lifetimeBytes_ = 0;
    std::int64_t diskFree_ = 0;
    std::int64_t diskTotal_ = 0;

    UninstallerModel* uninstaller_ = nullptr;
    SlimmerModel* slimmer_ = nullptr;
    DuplicatesModel* duplicates_ = nullptr;
    DiskMapModel* diskMap_ = nullptr;
    std::vector<ToolModel*> tools_;

    QString themeName_; // last announced theme, so themeChanged fires on real changes only
    bool busy_ = false; // last announced busy flag
};

} // namespace brightnook

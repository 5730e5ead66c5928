// The Disk Map tool's model: what can be mapped, the walk of one target, the
// tree of the last walk, the part of it the map shows, the nodes under the
// pointer and picked by the user, and the legend of the shown part. Lives on
// the GUI thread; walks and measurements run on worker threads and hop back.
// It never covers the window.
#pragma once

#include "app/diskmap/MapShare.h"
#include "core/foundation/DiskNode.h"
#include "core/foundation/DiskWalker.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/Volumes.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

class AppModel;

// One thing that can be mapped: the home folder, a mounted volume or a
// picked folder. Identified by its path.
struct MapTarget {
    std::string path;      // the folder, or the volume's mount point, that a walk walks
    QString name;          // on its chip, and for the root of its map
    QString symbol;        // "house.fill", "internaldrive.fill", "externaldrive.fill" or "folder.fill"
    bool isVolume = false; // only a volume's used space is known before the walk

    const std::string& id() const { return path; }
    bool operator==(const MapTarget&) const = default;
};

class DiskMapModel final : public QObject {
    Q_OBJECT

public:
    enum class Stage { welcome, scanning, results };

    // What the model reads from and does to the outside world; tests pass their own.
    struct Environment {
        std::function<std::vector<platform::Volume>()> volumes;                   // empty: platform::volumes
        std::function<std::optional<std::int64_t>(const std::string&)> usedSpace; // empty: DiskUsage::usedSpace
        std::function<std::optional<std::string>()> pickFolder; // empty: the folder dialog, button "Map"
        // Shows a folder's window (`selectItem` false) or the item selected in
        // its folder's window. Empty: the file manager over D-Bus.
        std::function<void(const std::string& path, bool selectItem)> reveal;
    };

    // Keeps a reference to `app`, which outlives it; lists the targets and
    // starts no walk.
    explicit DiskMapModel(AppModel& app, QObject* parent = nullptr);
    DiskMapModel(AppModel& app, Environment environment, QObject* parent = nullptr);
    ~DiskMapModel() override;

    AppModel& app() const { return app_; }

    Stage stage() const { return stage_; }
    void setStage(Stage stage);
    const std::vector<MapTarget>& targets() const { return targets_; }
    const std::optional<MapTarget>& target() const { return target_; }
    void setTarget(std::optional<MapTarget> target);
    const std::shared_ptr<DiskNode>& tree() const { return tree_; }
    const std::shared_ptr<DiskNode>& focus() const { return focus_; }
    const std::shared_ptr<DiskNode>& selected() const { return selected_; }
    const std::shared_ptr<DiskNode>& hovered() const { return hovered_; }
    void setHovered(std::shared_ptr<DiskNode> node);
    const std::vector<MapShare>& shares() const { return shares_; }
    int heldUpFolders() const { return heldUpFolders_; }
    void setHeldUpFolders(int count);
    std::int64_t scannedFiles() const { return scannedFiles_; }
    std::int64_t scannedBytes() const { return scannedBytes_; }
    const std::string& scanningFolder() const { return scanningFolder_; }
    // The used space of the volume being mapped, when known.
    const std::optional<std::int64_t>& expectedBytes() const { return expectedBytes_; }

    // Rebuilds the targets from the home folder and the mounted volumes; a
    // picked folder stays while it is the target; keeps `target` valid.
    void refreshTargets();
    // Asks for a folder, makes it the target and maps it.
    void chooseFolder();
    // Starts a walk of the target; nothing without one or while scanning.
    void start();
    // Abandons the running walk: back to the last map, or to the welcome.
    void stop();

    // Picks a node, or nothing.
    void select(std::shared_ptr<DiskNode> node);
    // Makes the node, or the folder holding it, the focus.
    void zoomInto(const std::shared_ptr<DiskNode>& node);
    // Makes the folder above the focus the focus.
    void zoomOut();
    // How the screens name a node: the target's name for the root of its map.
    QString displayName(const DiskNode& node) const;
    // Shows the node in the file manager: a folder opened, an item selected.
    void reveal(const DiskNode& node);

    // What a volume is called, as a file manager calls it: its label; else
    // "Computer" for the root volume; else its size and its disk's model
    // ("32 GB Cruzer Blade", or "8 GB Volume" without a model); else the
    // last component of its mount point.
    static QString volumeName(const platform::Volume& volume);

    // The bytes of the unseen node a walk of a volume gets: what the volume
    // uses beyond the walked root's size, when that is more than a hundredth
    // of the used space; else 0.
    static std::int64_t unseenBytes(std::int64_t expected, std::int64_t rootSize);

    // --- for tests ---------------------------------------------------------
    // Calls `done` on the GUI thread once no walk and no measurement of the
    // shares is under way any more (at once when none is).
    void whenIdle(std::function<void()> done);

Q_SIGNALS:
    void stageChanged();
    void targetsChanged();
    void targetChanged();
    void treeChanged();
    void focusChanged();
    void selectedChanged();
    void hoveredChanged();
    void sharesChanged();
    void heldUpFoldersChanged();
    void scannedFilesChanged();
    void scannedBytesChanged();
    void scanningFolderChanged();
    void expectedBytesChanged();

private:
    struct Link;

    void report(const std::shared_ptr<DiskWalker>& walker, const DiskWalker::Progress& progress);
    void walkEnded(const std::shared_ptr<DiskWalker>& walker, std::shared_ptr<DiskNode> root,
                   std::optional<std::int64_t> expected, const SystemPaths& paths);
    // Recomputes the shares of the focus on a worker; `then` runs on the GUI
    // thread when it has ended, whether or not a newer one replaced its result.
    void measureShares(std::function<void()> then = {});
    void setFocus(std::shared_ptr<DiskNode> node);
    void setTree(std::shared_ptr<DiskNode> node);
    void settle();

    AppModel& app_;
    Environment environment_;
    std::shared_ptr<Link> link_; // how workers reach the model while it lives

    Stage stage_ = Stage::welcome;
    std::vector<MapTarget> targets_;
    std::optional<MapTarget> target_;
    std::shared_ptr<DiskNode> tree_;
    std::shared_ptr<DiskNode> focus_;
    std::shared_ptr<DiskNode> selected_;
    std::shared_ptr<DiskNode> hovered_;
    std::vector<MapShare> shares_;
    int heldUpFolders_ = 0;
    std::int64_t scannedFiles_ = 0;
    std::int64_t scannedBytes_ = 0;
    std::string scanningFolder_;
    std::optional<std::int64_t> expectedBytes_;
    std::shared_ptr<DiskWalker> walker_; // the walk in progress; a finished walk counts only while it is this one

    std::uint64_t shareGeneration_ = 0; // the newest measurement; older results are dropped
    int running_ = 0;                   // walks and measurements under way
    std::vector<std::function<void()>> idleWaiters_;
};

} // namespace brightnook

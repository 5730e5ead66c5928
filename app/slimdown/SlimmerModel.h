// The state behind Slim Down: the plans of the last scan, which candidates
// are checked, the history of slimmed apps with the restore in progress, and
// the tool's road through scanning, slimming and celebrating.
//
// Lives on the GUI thread. Planning, preparing, committing and restoring run
// on the model's own threads, one application at a time; their results hop
// back to the GUI thread before they touch the model.
#pragma once

#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/ScanParade.h"
#include "app/toolkit/model/ToolModel.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "core/slimming/SlimHistory.h"
#include "core/slimming/Slimmer.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

class SlimmerModel final : public ToolModel {
    Q_OBJECT

public:
    // Below this much free space on the home volume, copies waiting for the
    // password are committed at once instead of growing their batch.
    static constexpr std::int64_t minimumFreeSpace = std::int64_t(4) << 30;
    // Seconds a plan may stay silent before the scan goes on without it.
    static constexpr double planLimit = 5.0;

    // What a run needs of the outside world beyond the engine; tests replace them.
    struct Environment {
        // Free bytes of the home volume; nullopt when it cannot be read
        // (empty: the volume of the app model's home folder).
        std::function<std::optional<std::int64_t>()> freeSpace;
        // Asks the running copies to quit and calls back with those still
        // running (empty: the app model's quit).
        std::function<void(const std::vector<InstalledApp>&, QObject*, std::function<void(std::vector<InstalledApp>)>)>
            quit;
        // The engine's view of the system (empty: the running system, with
        // the app model's can-write check).
        std::optional<SlimmerEnvironment> engine;
    };

    // Keeps a reference to `app`, which outlives it; loads the history.
    explicit SlimmerModel(AppState& app, QObject* parent = nullptr);
    ~SlimmerModel() override;

    // --- plans and selection ------------------------------------------------
    const std::vector<SlimPlan>& plans() const { return plans_; }
    // Whether the last scan found any app bundle at all, universal or not,
    // read or not.
    bool scanFoundApps() const { return scanFound_.any; }
    // Whether it could read any of them.
    bool scanReadApps() const { return scanFound_.anyRead; }
    // The bundles the last scan found but could not read (no readable
    // Info.plist of at most 1 MiB naming an identifier), in the order found.
    const std::vector<std::string>& unreadApps() const { return scanFound_.unread; }
    const std::set<std::string>& checkedApps() const { return checkedApps_; }
    void setCheckedApps(std::set<std::string> ids);
    bool isChecked(const std::string& id) const { return checkedApps_.count(id) > 0; }

    // Plans without a blocker, largest saving first (stable).
    std::vector<SlimPlan> candidates() const;
    // Plans left alone for a reason the user should hear (every blocker but
    // nothingToRemove), by name in natural order (stable).
    std::vector<SlimPlan> excluded() const;
    // The checked candidates, in the order of candidates().
    std::vector<SlimPlan> checkedPlans() const;
    // The checked candidates that host plug-ins, in the same order.
    std::vector<SlimPlan> checkedHosts() const;

    // Checks every candidate that does not host plug-ins (and nothing else).
    void selectAll();
    // Flips the plan's check, with its sound.
    void toggle(const SlimPlan& plan);

    // --- history ------------------------------------------------------------
    const std::vector<SlimRecord>& history() const { return history_; }
    // The slimming-history record being restored; nullopt when none is.
    // The tool is restoring exactly while there is one.
    const std::optional<std::string>& restoringID() const { return restoringID_; }
    void setRestoringID(std::optional<std::string> id);
    // The line of the last failed restore, until the next restore starts.
    const std::optional<QString>& restoreError() const { return restoreError_; }

    // --- scan, slimming and restoring ---------------------------------------
    // Plans every universal app but this one behind the scan parade, then
    // shows the results. Ignored while scanning.
    void startScan();
    // Slims the checked candidates behind the cleaning show, then celebrates.
    void clean();
    // Puts the record's original back and takes the record out of the
    // history; the app it brought back is planned again and listed with the
    // plans, without a new scan.
    void restore(const SlimRecord& record);

    // --- seams for tests ----------------------------------------------------
    // `setClock()`: see ToolModel.
    void setEnvironment(Environment environment);

    // The engine as a run and a restore make it.
    Slimmer slimmer() const;

Q_SIGNALS:
    void plansChanged();
    void checkedAppsChanged();
    void historyChanged();
    void restoringIDChanged();
    void restoreErrorChanged();

private:
    struct Run;

    template <class Work, class Then>
    void inBackground(Work work, Then then);
    void play(SoundPlayer::Effect effect, float rate = 1) const;

    void setPlans(std::vector<SlimPlan> plans);
    void setHistory(std::vector<SlimRecord> history);
    void setRestoreError(std::optional<QString> line);
    void saveHistory() const;

    void planNext(std::shared_ptr<std::vector<InstalledApp>> apps, std::size_t index,
                  std::shared_ptr<std::vector<SlimPlan>> planned);
    void scanned(std::vector<SlimPlan> plans);
    // Plans the bundle at `path` again and puts its plan in the list in its
    // place by name, in place of any plan of the same bundle.
    void replan(const std::string& path);
    // The bundle identifier of this program ("" when it has none): a scan
    // never plans it.
    static std::string ownIdentifier();

    void runFrom(const std::shared_ptr<Run>& run);
    void prepared(const std::shared_ptr<Run>& run, SlimResult<Slimmer::Prepared> result);
    void settle(const std::shared_ptr<Run>& run, std::vector<Slimmer::Prepared> batch, std::function<void()> then);
    void playOutcomes(const std::shared_ptr<Run>& run, std::shared_ptr<std::vector<Slimmer::Outcome>> outcomes,
                      std::size_t index, std::function<void()> then);
    void endRun(const std::shared_ptr<Run>& run);
    void finish(const std::vector<SlimRecord>& records, const QStringList& failures);
    void setShowStatus(const QString& status, double progress);

    // What a scan found besides its plans.
    struct Found {
        bool any = false;
        bool anyRead = false;
        std::vector<std::string> unread;
        bool operator==(const Found&) const = default;
    };

    std::vector<SlimPlan> plans_;
    Found scanFound_;
    Found scanFinds_; // what the scan under way found, until its plans are shown
    std::set<std::string> checkedApps_;
    std::vector<SlimRecord> history_;
    std::vector<SlimRecord> known_; // every record the history has held, so that a save drops only those
    std::optional<std::string> restoringID_;
    std::optional<QString> restoreError_;

    Environment environment_;
    std::set<std::string> rosetta_; // of the scan under way
    QPointer<ScanParade> parade_;
    int scans_ = 0; // scans started: a plan made for a list that a scan replaced since is dropped
    // Last member: its destruction waits for the work still running, while
    // the rest of the model is still whole.
    QThreadPool pool_;
};

template <class Work, class Then>
void SlimmerModel::inBackground(Work work, Then then) {
    Background::run(pool_, this, std::move(work), std::move(then));
}

} // namespace brightnook

// What the three removing tools (Uninstaller, Slim Down, Duplicates) share as
// the window sees them: the screen phase, the scan under way, the cleaning
// show, the celebration, whether the tool asks before it cleans and whether
// it is putting something back. The application model and the root view
// follow every tool through these alone. `ReversibleToolModel` adds what the
// Uninstaller and Duplicates share besides: the last removal report, with
// undo and delete for good.
#pragma once

#include "app/toolkit/model/Celebration.h"
#include "app/toolkit/model/CleaningShow.h"
#include "app/toolkit/model/Phase.h"
#include "app/toolkit/model/ScanParade.h"
#include "core/removal/RemovalRecords.h"

#include <QIcon>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brightnook {

class AppState;

class ToolModel : public QObject {
    Q_OBJECT

public:
    // A tool never cleans without a show, nor is done without a celebration:
    // the window would stay covered with no button to press. So `cleaning`
    // is entered only once a show is set and `done` only once a celebration
    // is; a step that breaks this is refused and the phase stays. Answers
    // whether the tool is in `phase` afterwards.
    Phase phase() const { return phase_; }
    bool setPhase(Phase phase);

    // Clearing the show is refused while the tool cleans.
    const std::optional<CleaningShow>& show() const { return show_; }
    void setShow(std::optional<CleaningShow> show);

    // A celebration that differs only in its headline is stored without
    // telling observers (it is no change under the celebration's equality);
    // whoever shows it reads the headline afresh when it draws. Clearing the
    // celebration is refused while the tool is done.
    const std::optional<Celebration>& celebration() const { return celebration_; }
    void setCelebration(std::optional<Celebration> celebration);

    // The two steps in their safe order: the show, then `cleaning`; the
    // celebration, then `done`.
    void beginCleaning(CleaningShow show);
    void finishCleaning(Celebration celebration);

    // True while the tool puts back what it removed or slimmed.
    bool isRestoring() const { return isRestoring_; }

    // The scanning screen: progress 0…1, the name of what is looked at now
    // and its icon (null: none).
    double scanProgress() const { return scanProgress_; }
    const QString& scanningName() const { return scanningName_; }
    const QIcon& scanningIcon() const { return scanningIcon_; }

    // Time and timers of the tool's scan and play-out; tests pass a faster one.
    void setClock(std::shared_ptr<ScanParade::Clock> clock) { clock_ = std::move(clock); }

    // True while the tool asks, with its confirm card, before it cleans.
    bool isConfirming() const { return isConfirming_; }
    void setIsConfirming(bool value);

    AppState& app() const { return app_; }

Q_SIGNALS:
    void phaseChanged();
    void showChanged();
    void celebrationChanged();
    void isRestoringChanged();
    void isConfirmingChanged();
    void scanningChanged(); // progress, name or icon of the scanning screen

protected:
    // Keeps a reference to `app`, which outlives the model.
    explicit ToolModel(AppState& app, QObject* parent = nullptr);

    void setIsRestoring(bool value);
    void setScanning(double progress, QString name, QIcon icon);
    const std::shared_ptr<ScanParade::Clock>& clock() const { return clock_; }

private:
    AppState& app_;
    Phase phase_ = Phase::welcome;
    std::optional<CleaningShow> show_;
    std::optional<Celebration> celebration_;
    bool isRestoring_ = false;
    bool isConfirming_ = false;
    double scanProgress_ = 0;
    QString scanningName_;
    QIcon scanningIcon_;
    std::shared_ptr<ScanParade::Clock> clock_;
};

class ReversibleToolModel : public ToolModel {
    Q_OBJECT

public:
    const std::optional<RemovalReport>& lastReport() const { return lastReport_; }
    void setLastReport(std::optional<RemovalReport> report);

    // What the last removal moved has been deleted for good.
    bool isPurged() const { return isPurged_; }
    // True while a delete for good runs.
    bool isPurging() const { return isPurging_; }
    // How far a put back has come while it runs: the share of the last
    // report's records done with, 0…1.
    double restoreProgress() const { return restoreProgress_; }

    // Whether the celebration may offer Undo and "Empty from the Trash…":
    // something moved, nothing deleted for good, and nothing else runs.
    bool canUndo() const;

    // Puts back what the last removal moved and is still in the Trash. Only
    // what came back leaves the lifetime total; what failed stays in the
    // last report for another try. Refused while a cleaning, a put back or a
    // delete for good runs, and after a complete delete for good.
    void undo();
    // Deletes for good what the last removal moved and is still in the
    // Trash; what failed stays in the last report. Refused like `undo()`.
    void purge();
    // Back to the results: clears the celebration, the show and the last report.
    void dismissCelebration();

Q_SIGNALS:
    void lastReportChanged();
    void isPurgedChanged();
    void isPurgingChanged();
    void restoreProgressChanged();

protected:
    using ToolModel::ToolModel;

    void setIsPurged(bool value);
    // A cleaning, a put back or a delete for good runs.
    bool isActing() const;

    // The pool that puts back and deletes for good (the tool's own, so that
    // its end waits for them).
    virtual QThreadPool& workers() = 0;
    // The tool's list takes in a put back that has ended: `back` holds the
    // records whose items are in place again; `complete` when everything
    // came back (the tool has then left `done` already).
    virtual void restoredItems(const std::vector<RemovalRecord>& back, bool complete) = 0;
    // The tool's list takes in a delete for good that has ended.
    virtual void purgedItems() {}
    // The celebration's line about where the items of `report` are now.
    virtual QString trashDetail(const RemovalReport& report, bool deletedForGood) const = 0;

    // One line per failed item: its name, ": " and why.
    static QStringList failureLines(const std::vector<RemovalFailure>& failures);

    // Plays out the show's `items` after a removal in which the `removed`
    // ids went (see PlayOut), on `clock`, then calls `then`.
    void playOut(std::vector<CleaningShow::Item> items, const std::set<std::string>& removed, double longestPause,
                 const std::shared_ptr<ScanParade::Clock>& clock, std::function<void()> then);

private:
    void setIsPurging(bool value);
    void setRestoreProgress(double value);
    void restored(const std::vector<RemovalRecord>& records, const std::vector<RemovalFailure>& failures);
    void purged(const std::vector<RemovalRecord>& records, const std::vector<RemovalFailure>& failures);
    // The records of `records` that failed, kept in the last report; the
    // celebration speaks of them alone.
    void keepFailed(const std::vector<RemovalRecord>& records, const std::vector<RemovalFailure>& failures);

    std::optional<RemovalReport> lastReport_;
    bool isPurged_ = false;
    bool isPurging_ = false;
    double restoreProgress_ = 0;
};

} // namespace brightnook

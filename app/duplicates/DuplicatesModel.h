// The Duplicates tool's state as the window sees it: its phase, the cleaning
// show, the celebration, the last removal report, and undo and delete for good.
#pragma once

#include "app/shell/Celebration.h"
#include "app/shell/CleaningShow.h"
#include "app/shell/Phase.h"
#include "core/removal/RemovalRecords.h"

#include <QObject>

#include <optional>

namespace brightnook {

class AppModel;

class DuplicatesModel final : public QObject {
    Q_OBJECT

public:
    // Keeps a reference to `app`, which outlives it; reads nothing from it yet.
    explicit DuplicatesModel(AppModel& app, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    void setPhase(Phase phase);

    const std::optional<CleaningShow>& show() const { return show_; }
    void setShow(std::optional<CleaningShow> show);

    const std::optional<Celebration>& celebration() const { return celebration_; }
    void setCelebration(std::optional<Celebration> celebration);

    const std::optional<RemovalReport>& lastReport() const { return lastReport_; }
    void setLastReport(std::optional<RemovalReport> report);

    bool isRestoring() const { return isRestoring_; }
    bool isPurged() const { return isPurged_; }

    // Put back / delete for good what the last removal moved; nothing
    // happens without a last report.
    void undo();
    void purge();
    // Back to the results: clears the celebration, the show and the last report.
    void dismissCelebration();

    AppModel& app() const { return app_; }

Q_SIGNALS:
    void phaseChanged();
    void showChanged();
    void celebrationChanged();
    void lastReportChanged();
    void isRestoringChanged();
    void isPurgedChanged();

private:
    void setIsRestoring(bool value);
    void setIsPurged(bool value);

    AppModel& app_;
    Phase phase_ = Phase::welcome;
    std::optional<CleaningShow> show_;
    std::optional<Celebration> celebration_;
    std::optional<RemovalReport> lastReport_;
    bool isRestoring_ = false;
    bool isPurged_ = false;
};

} // namespace brightnook

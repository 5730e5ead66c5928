// What the three removing tools (Uninstaller, Slim Down, Duplicates) share as
// the window sees them: the screen phase, the cleaning show and the
// celebration. `ReversibleToolModel` adds what the Uninstaller and Duplicates
// share besides: the last removal report, with undo and delete for good.
#pragma once

#include "app/shell/model/Celebration.h"
#include "app/shell/model/CleaningShow.h"
#include "app/shell/model/Phase.h"
#include "core/removal/RemovalRecords.h"

#include <QObject>

#include <optional>

namespace brightnook {

class AppModel;

class ToolModel : public QObject {
    Q_OBJECT

public:
    Phase phase() const { return phase_; }
    void setPhase(Phase phase);

    const std::optional<CleaningShow>& show() const { return show_; }
    void setShow(std::optional<CleaningShow> show);

    const std::optional<Celebration>& celebration() const { return celebration_; }
    void setCelebration(std::optional<Celebration> celebration);

    AppModel& app() const { return app_; }

Q_SIGNALS:
    void phaseChanged();
    void showChanged();
    void celebrationChanged();

protected:
    // Keeps a reference to `app`, which outlives the model.
    explicit ToolModel(AppModel& app, QObject* parent = nullptr);

private:
    AppModel& app_;
    Phase phase_ = Phase::welcome;
    std::optional<CleaningShow> show_;
    std::optional<Celebration> celebration_;
};

class ReversibleToolModel : public ToolModel {
    Q_OBJECT

public:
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

Q_SIGNALS:
    void lastReportChanged();
    void isRestoringChanged();
    void isPurgedChanged();

protected:
    using ToolModel::ToolModel;

    void setIsRestoring(bool value);
    void setIsPurged(bool value);

private:
    std::optional<RemovalReport> lastReport_;
    bool isRestoring_ = false;
    bool isPurged_ = false;
};

} // namespace brightnook

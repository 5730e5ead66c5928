// What the three removing tools (Uninstaller, Slim Down, Duplicates) share as
// the window sees them: the screen phase, the cleaning show, the celebration
// and whether the tool is putting something back. The application model and
// the root view follow every tool through these alone. `ReversibleToolModel`
// adds what the Uninstaller and Duplicates share besides: the last removal
// report, with undo and delete for good.
#pragma once

#include "app/toolkit/model/Celebration.h"
#include "app/toolkit/model/CleaningShow.h"
#include "app/toolkit/model/Phase.h"
#include "core/removal/RemovalRecords.h"

#include <QObject>

#include <optional>

namespace brightnook {

class AppModel;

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

    AppModel& app() const { return app_; }

Q_SIGNALS:
    void phaseChanged();
    void showChanged();
    void celebrationChanged();
    void isRestoringChanged();

protected:
    // Keeps a reference to `app`, which outlives the model.
    explicit ToolModel(AppModel& app, QObject* parent = nullptr);

    void setIsRestoring(bool value);

private:
    AppModel& app_;
    Phase phase_ = Phase::welcome;
    std::optional<CleaningShow> show_;
    std::optional<Celebration> celebration_;
    bool isRestoring_ = false;
};

class ReversibleToolModel : public ToolModel {
    Q_OBJECT

public:
    const std::optional<RemovalReport>& lastReport() const { return lastReport_; }
    void setLastReport(std::optional<RemovalReport> report);

    bool isPurged() const { return isPurged_; }

    // Put back / delete for good what the last removal moved; nothing
    // happens without a last report. Each tool does the work its own way.
    virtual void undo();
    virtual void purge();
    // Back to the results: clears the celebration, the show and the last report.
    void dismissCelebration();

Q_SIGNALS:
    void lastReportChanged();
    void isPurgedChanged();

protected:
    using ToolModel::ToolModel;

    void setIsPurged(bool value);

private:
    std::optional<RemovalReport> lastReport_;
    bool isPurged_ = false;
};

} // namespace brightnook

#include "app/toolkit/model/ToolModel.h"

#include "app/toolkit/model/Assign.h"

namespace brightnook {

ToolModel::ToolModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

bool ToolModel::setPhase(Phase phase) {
    if ((phase == Phase::cleaning && !show_) || (phase == Phase::done && !celebration_)) {
        qWarning("A tool enters cleaning only with a show and done only with a celebration; the step was refused");
        return phase_ == phase;
    }
    if (assign(phase_, phase)) Q_EMIT phaseChanged();
    return true;
}

void ToolModel::setShow(std::optional<CleaningShow> show) {
    if (!show && phase_ == Phase::cleaning) {
        qWarning("The show of a cleaning tool cannot be cleared; leave the cleaning first");
        return;
    }
    if (assign(show_, std::move(show))) Q_EMIT showChanged();
}

void ToolModel::setCelebration(std::optional<Celebration> celebration) {
    if (!celebration && phase_ == Phase::done) {
        qWarning("The celebration of a finished tool cannot be cleared; leave done first");
        return;
    }
    if (!celebration_ && !celebration) return;
    if (celebration_ && celebration && *celebration_ == *celebration) {
        // Only the wording may differ: keep it, so the overlay shows the new one when it next draws.
        celebration_->headline = std::move(celebration->headline);
        return;
    }
    celebration_ = std::move(celebration);
    Q_EMIT celebrationChanged();
}

void ToolModel::beginCleaning(CleaningShow show) {
    setShow(std::move(show));
    setPhase(Phase::cleaning);
}

void ToolModel::finishCleaning(Celebration celebration) {
    setCelebration(std::move(celebration));
    setPhase(Phase::done);
}

void ToolModel::setIsRestoring(bool value) {
    if (assign(isRestoring_, value)) Q_EMIT isRestoringChanged();
}

void ReversibleToolModel::setLastReport(std::optional<RemovalReport> report) {
    // Reports have no equality of their own: every assignment but none over none is a change.
    if (!lastReport_ && !report) return;
    lastReport_ = std::move(report);
    Q_EMIT lastReportChanged();
}

void ReversibleToolModel::setIsPurged(bool value) {
    if (assign(isPurged_, value)) Q_EMIT isPurgedChanged();
}

void ReversibleToolModel::undo() {
    // Putting items back needs the removal that produced the report; without
    // one there is nothing to do.
    if (!lastReport_) return;
}

void ReversibleToolModel::purge() {
    if (!lastReport_) return;
}

void ReversibleToolModel::dismissCelebration() {
    setPhase(Phase::results);
    setCelebration(std::nullopt);
    setShow(std::nullopt);
    setLastReport(std::nullopt);
}

} // namespace brightnook

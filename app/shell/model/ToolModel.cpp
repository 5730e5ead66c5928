#include "app/shell/model/ToolModel.h"

#include "app/shell/model/Assign.h"

namespace brightnook {

ToolModel::ToolModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

void ToolModel::setPhase(Phase phase) {
    if (assign(phase_, phase)) Q_EMIT phaseChanged();
}

void ToolModel::setShow(std::optional<CleaningShow> show) {
    if (assign(show_, std::move(show))) Q_EMIT showChanged();
}

void ToolModel::setCelebration(std::optional<Celebration> celebration) {
    if (assign(celebration_, std::move(celebration))) Q_EMIT celebrationChanged();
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

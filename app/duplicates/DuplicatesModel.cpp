#include "app/duplicates/DuplicatesModel.h"

#include "app/shell/Assign.h"

namespace brightnook {

DuplicatesModel::DuplicatesModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

void DuplicatesModel::setPhase(Phase phase) {
    if (assign(phase_, phase)) Q_EMIT phaseChanged();
}

void DuplicatesModel::setShow(std::optional<CleaningShow> show) {
    if (assign(show_, std::move(show))) Q_EMIT showChanged();
}

void DuplicatesModel::setCelebration(std::optional<Celebration> celebration) {
    if (assign(celebration_, std::move(celebration))) Q_EMIT celebrationChanged();
}

void DuplicatesModel::setLastReport(std::optional<RemovalReport> report) {
    // Reports have no equality of their own: every assignment but none over none is a change.
    if (!lastReport_ && !report) return;
    lastReport_ = std::move(report);
    Q_EMIT lastReportChanged();
}

void DuplicatesModel::setIsRestoring(bool value) {
    if (assign(isRestoring_, value)) Q_EMIT isRestoringChanged();
}

void DuplicatesModel::setIsPurged(bool value) {
    if (assign(isPurged_, value)) Q_EMIT isPurgedChanged();
}

void DuplicatesModel::undo() {
    // Putting items back needs the removal that produced the report; without
    // one there is nothing to do.
    if (!lastReport_) return;
}

void DuplicatesModel::purge() {
    if (!lastReport_) return;
}

void DuplicatesModel::dismissCelebration() {
    setPhase(Phase::results);
    setCelebration(std::nullopt);
    setShow(std::nullopt);
    setLastReport(std::nullopt);
}

} // namespace brightnook

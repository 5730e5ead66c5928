#include "app/slimdown/SlimmerModel.h"

#include "app/shell/Assign.h"

namespace brightnook {

SlimmerModel::SlimmerModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

void SlimmerModel::setPhase(Phase phase) {
    if (assign(phase_, phase)) Q_EMIT phaseChanged();
}

void SlimmerModel::setShow(std::optional<CleaningShow> show) {
    if (assign(show_, std::move(show))) Q_EMIT showChanged();
}

void SlimmerModel::setCelebration(std::optional<Celebration> celebration) {
    if (assign(celebration_, std::move(celebration))) Q_EMIT celebrationChanged();
}

void SlimmerModel::setRestoringID(std::optional<std::string> id) {
    if (assign(restoringID_, std::move(id))) Q_EMIT restoringIDChanged();
}

} // namespace brightnook

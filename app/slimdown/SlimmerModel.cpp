#include "app/slimdown/SlimmerModel.h"

#include "app/toolkit/model/Assign.h"

namespace brightnook {

SlimmerModel::SlimmerModel(AppModel& app, QObject* parent) : ToolModel(app, parent) {}

void SlimmerModel::setRestoringID(std::optional<std::string> id) {
    if (!assign(restoringID_, std::move(id))) return;
    setIsRestoring(restoringID_.has_value());
    Q_EMIT restoringIDChanged();
}

} // namespace brightnook

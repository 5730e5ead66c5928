#include "app/slimdown/SlimmerModel.h"

#include "app/toolkit/model/Assign.h"
#include "app/window/AppModel.h"
#include "core/removal/PrivilegedRunner.h"
#include "core/slimming/Slimmer.h"

namespace brightnook {

SlimmerModel::SlimmerModel(AppModel& app, QObject* parent) : ToolModel(app, parent) {
    // What a slimming or a restore stopped halfway left behind is settled
    // before Slim Down offers anything.
    Slimmer(app.paths(), std::make_shared<AdministratorPrompt>()).settlePending();
}

void SlimmerModel::setRestoringID(std::optional<std::string> id) {
    if (!assign(restoringID_, std::move(id))) return;
    setIsRestoring(restoringID_.has_value());
    Q_EMIT restoringIDChanged();
}

} // namespace brightnook

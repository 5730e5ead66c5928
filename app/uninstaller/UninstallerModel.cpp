#include "app/uninstaller/UninstallerModel.h"

namespace brightnook {

UninstallerModel::UninstallerModel(AppModel& app, QObject* parent) : ReversibleToolModel(app, parent) {}

} // namespace brightnook

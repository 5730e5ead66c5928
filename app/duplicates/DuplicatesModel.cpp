#include "app/duplicates/DuplicatesModel.h"

namespace brightnook {

DuplicatesModel::DuplicatesModel(AppModel& app, QObject* parent) : ReversibleToolModel(app, parent) {}

} // namespace brightnook

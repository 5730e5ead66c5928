#include "app/duplicates/DuplicatesModel.h"

namespace brightnook {

DuplicatesModel::DuplicatesModel(AppState& app, QObject* parent) : ReversibleToolModel(app, parent) {}

} // namespace brightnook

#include "app/diskmap/DiskMapModel.h"

namespace brightnook {

DiskMapModel::DiskMapModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {}

} // namespace brightnook

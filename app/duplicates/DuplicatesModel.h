// The Duplicates tool's state as the window sees it: its phase, the cleaning show,
// the celebration, the last removal report, and undo and delete for good.
#pragma once

#include "app/toolkit/model/ToolModel.h"

namespace brightnook {

class DuplicatesModel final : public ReversibleToolModel {
    Q_OBJECT

public:
    // Keeps a reference to `app`, which outlives it; reads nothing from it yet.
    explicit DuplicatesModel(AppModel& app, QObject* parent = nullptr);
};

} // namespace brightnook

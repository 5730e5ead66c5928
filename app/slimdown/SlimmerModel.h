// The Slim Down tool's state as the window sees it: its phase, the cleaning
// show, the celebration and the restore in progress.
#pragma once

#include "app/toolkit/model/ToolModel.h"

#include <optional>
#include <string>

namespace brightnook {

class SlimmerModel final : public ToolModel {
    Q_OBJECT

public:
    // Keeps a reference to `app`, which outlives it; reads its paths.
    explicit SlimmerModel(AppModel& app, QObject* parent = nullptr);

    // The slimming-history record being restored; nullopt when none is.
    // The tool is restoring exactly while there is one.
    const std::optional<std::string>& restoringID() const { return restoringID_; }
    void setRestoringID(std::optional<std::string> id);

Q_SIGNALS:
    void restoringIDChanged();

private:
    std::optional<std::string> restoringID_;
};

} // namespace brightnook

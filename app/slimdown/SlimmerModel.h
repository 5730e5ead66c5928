// The Slim Down tool's state as the window sees it: its phase, the cleaning
// show, the celebration and the restore in progress.
#pragma once

#include "app/shell/Celebration.h"
#include "app/shell/CleaningShow.h"
#include "app/shell/Phase.h"

#include <QObject>

#include <optional>
#include <string>

namespace brightnook {

class AppModel;

class SlimmerModel final : public QObject {
    Q_OBJECT

public:
    // Keeps a reference to `app`, which outlives it; reads its paths.
    explicit SlimmerModel(AppModel& app, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    void setPhase(Phase phase);

    const std::optional<CleaningShow>& show() const { return show_; }
    void setShow(std::optional<CleaningShow> show);

    const std::optional<Celebration>& celebration() const { return celebration_; }
    void setCelebration(std::optional<Celebration> celebration);

    // The slimming-history record being restored; nullopt when none is.
    const std::optional<std::string>& restoringID() const { return restoringID_; }
    void setRestoringID(std::optional<std::string> id);

    AppModel& app() const { return app_; }

Q_SIGNALS:
    void phaseChanged();
    void showChanged();
    void celebrationChanged();
    void restoringIDChanged();

private:
    AppModel& app_;
    Phase phase_ = Phase::welcome;
    std::optional<CleaningShow> show_;
    std::optional<Celebration> celebration_;
    std::optional<std::string> restoringID_;
};

} // namespace brightnook

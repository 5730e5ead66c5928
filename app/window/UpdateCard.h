// The sidebar card that announces a downloaded update, with a button that
// installs it and restarts at once.
#pragma once

#include "app/toolkit/look/Surfaces.h"
#include "app/update/UpdateManifest.h"

class QLabel;

namespace brightnook {

class AppModel;
class CapsuleButton;
class Updater;

class UpdateCard final : public PanelWidget {
    Q_OBJECT

public:
    UpdateCard(AppModel& model, Updater& updater, QWidget* parent = nullptr);

    void setManifest(const UpdateManifest& manifest);

    QString message() const;
    QString notesTip() const;
    CapsuleButton& restartButton() const { return *restart_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    Updater& updater_;
    UpdateManifest manifest_;
    QWidget* row_;
    QLabel* text_;
    CapsuleButton* restart_;
};

} // namespace brightnook

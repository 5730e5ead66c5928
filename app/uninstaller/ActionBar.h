// The floating bar under the Uninstaller's list while apps are checked: a
// fan of their icons, what the removal comes to, and the Uninstall button
// that brings up the confirmation card.
#pragma once

#include "app/toolkit/widgets/CapsuleBar.h"

namespace brightnook {

class UninstallerModel;

class ActionBar final : public CapsuleBar {
    Q_OBJECT

public:
    ActionBar(UninstallerModel& model, const Theme& theme, QWidget* parent = nullptr);

    // Reads every figure from the model again.
    void refresh();

private:
    class Fan;
    UninstallerModel& model_;
    Fan* fan_;
};

} // namespace brightnook

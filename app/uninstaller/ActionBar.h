// The floating bar under the Uninstaller's list while apps are checked: a
// fan of their icons, what the removal comes to, and the Uninstall button
// that brings up the confirmation card.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QWidget>

class QLabel;

namespace brightnook {

class CapsuleButton;
class UninstallerModel;

class ActionBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int iconSide = 34;
    static constexpr int iconStep = 18;
    static constexpr int fanLimit = 4;
    // Room around the capsule for its shadow (radius 18, 8 down).
    static constexpr int shadowSide = 18;
    static constexpr int shadowAbove = 10;
    static constexpr int shadowBelow = 26;

    ActionBar(UninstallerModel& model, const Theme& theme, QWidget* parent = nullptr);

    // Reads every figure from the model again.
    void refresh();

    // Width of the fan for `count` icons: (k − 1) × 18 + 34 with k = min(count, 4).
    static int fanWidth(int count);

    QLabel& appsLabel() const { return *apps_; }
    CapsuleButton& uninstallButton() const { return *uninstall_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Fan;
    UninstallerModel& model_;
    Fan* fan_;
    QLabel* apps_;
    QLabel* figures_;
    CapsuleButton* uninstall_;
};

} // namespace brightnook

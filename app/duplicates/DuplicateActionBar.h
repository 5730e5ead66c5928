// The floating bar over the bottom of the Duplicates results while copies
// are checked: up to four previews of the checked copies, how many they are,
// the bytes they free, and "Move to Trash", which brings up the
// confirmation card.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QWidget>

class QLabel;

namespace brightnook {

class CapsuleButton;
class DuplicatesModel;

class DuplicateActionBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int thumbnailSide = 34;
    static constexpr int thumbnailStep = 18;
    static constexpr int stackLimit = 4;
    // Room around the capsule for its shadow (radius 18, 8 down).
    static constexpr int shadowSide = 18;
    static constexpr int shadowAbove = 10;
    static constexpr int shadowBelow = 26;

    DuplicateActionBar(DuplicatesModel& model, const Theme& theme, QWidget* parent = nullptr);

    // Reads every figure from the model again.
    void refresh();

    // Width of the preview stack for `count` copies: 34 + 18 × (min(count, 4) − 1), at least 34.
    static int stackWidth(int count);
    int stackCount() const { return stackCount_; }

    QLabel& filesLabel() const { return *files_; }
    QLabel& bytesLabel() const { return *bytes_; }
    CapsuleButton& trashButton() const { return *trash_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Stack;
    DuplicatesModel& model_;
    Stack* stack_;
    QLabel* files_;
    QLabel* bytes_;
    CapsuleButton* trash_;
    int stackCount_ = 0;
};

} // namespace brightnook

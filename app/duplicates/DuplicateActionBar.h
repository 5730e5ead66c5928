// The floating bar over the bottom of the Duplicates results while copies
// are checked: up to four previews of the checked copies, how many they are,
// the bytes they free, and "Move to Trash", which brings up the
// confirmation card.
#pragma once

#include "app/toolkit/widgets/CapsuleBar.h"

#include <string>
#include <vector>

namespace brightnook {

class DuplicatesModel;

class DuplicateActionBar final : public CapsuleBar {
    Q_OBJECT

public:
    DuplicateActionBar(DuplicatesModel& model, const Theme& theme, QWidget* parent = nullptr);

    // Reads every figure from the model again.
    void refresh();

private:
    class Stack;
    DuplicatesModel& model_;
    Stack* stack_;
    std::vector<std::string> shownPaths_; // of the previews
};

} // namespace brightnook

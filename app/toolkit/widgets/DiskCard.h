// The sidebar card with the home volume's free space, a used-space bar in
// the current section's colours, and the bytes cleaned so far.
#pragma once

#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Surfaces.h"

#include <cstdint>

class QLabel;

namespace brightnook {

class AppModel;
class ProgressCapsule;

class DiskCard final : public PanelWidget {
    Q_OBJECT

public:
    explicit DiskCard(AppModel& model, QWidget* parent = nullptr);

    // 1 − free ÷ total, or 0 while the total is below 1.
    static double used(std::int64_t free, std::int64_t total);

    // The free space as the card shows it once any count has settled.
    QString freeText() const { return freeFinal_; }
    // What the figure shows right now (mid-count it is on its way).
    QString shownFreeText() const;
    // Empty while nothing was cleaned yet.
    QString lifetimeText() const;
    bool showsLifetime() const;
    const ProgressCapsule& bar() const { return *bar_; }

private:
    void refresh();
    // Shows the figure on its way to the new one; answers whether it is still counting.
    bool showCount();

    AppModel& model_;
    QLabel* caption_;
    QLabel* free_;
    ProgressCapsule* bar_;
    QLabel* lifetime_;
    QString freeFinal_;
    std::int64_t freeTarget_ = -1;
    AnimatedValue counted_{0}; // the free bytes on their way to the new figure
    FrameTimer frames_;
};

} // namespace brightnook

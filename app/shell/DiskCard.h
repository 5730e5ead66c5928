// The sidebar card with the home volume's free space, a used-space bar in
// the current section's colours, and the bytes cleaned so far.
#pragma once

#include "app/shell/Surfaces.h"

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

    QString freeText() const;
    // Empty while nothing was cleaned yet.
    QString lifetimeText() const;
    bool showsLifetime() const;
    const ProgressCapsule& bar() const { return *bar_; }

private:
    void refresh();

    AppModel& model_;
    QLabel* caption_;
    QLabel* free_;
    ProgressCapsule* bar_;
    QLabel* lifetime_;
};

} // namespace brightnook

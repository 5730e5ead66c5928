// The Disk Map after a walk: the access banner on top, the header with the
// title, the crumbs of the folder in view and three header buttons, the
// legend of what fills that folder, the map, and the info bar under it.
// Holds no state: it reads the model and every control calls it.
#pragma once

#include "app/toolkit/look/Theme.h"

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace brightnook {

class AccessBanner;
class DiskMapModel;
class HeaderButton;
class MapCanvas;
class MapInfoBar;
class SidewaysScroll;

class MapResultsView final : public QWidget {
    Q_OBJECT

public:
    MapResultsView(DiskMapModel& model, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);

    // --- parts, for tests ---
    AccessBanner& banner() const { return *banner_; }
    HeaderButton& upButton() const { return *up_; }
    HeaderButton& elseButton() const { return *else_; }
    // The crumb buttons, root first, the focus last.
    QList<QAbstractButton*> crumbButtons() const;
    QLabel& focusSize() const { return *focusSize_; }
    SidewaysScroll& crumbScroll() const { return *crumbScroll_; }
    // The legend items' texts: title and size, in order.
    QStringList legendTexts() const;
    MapCanvas& canvas() const { return *canvas_; }

private:
    void refreshCrumbs();
    void refreshLegend();

    DiskMapModel& model_;
    Theme theme_;
    AccessBanner* banner_;
    SidewaysScroll* crumbScroll_;
    QWidget* crumbRow_;
    QHBoxLayout* crumbLayout_;
    QLabel* focusSize_;
    HeaderButton* up_;
    HeaderButton* again_;
    HeaderButton* else_;
    QWidget* legendRow_;
    QHBoxLayout* legendLayout_;
    MapCanvas* canvas_;
    MapInfoBar* infoBar_;
};

} // namespace brightnook

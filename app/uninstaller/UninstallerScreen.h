// The screen of the Uninstaller section: the results of a scan, with the
// header (title, summary, search, sort menu, scan again), the filter chips,
// the list of apps (a drop target for app bundles), the inspector of the
// focused app, and the action bar while apps are checked. The screen owns
// no state: it reads the model and every control calls it.
#pragma once

#include "app/shell/look/Theme.h"
#include "app/uninstaller/AppListing.h"

#include <QAbstractButton>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <map>
#include <string>

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace brightnook {

class ActionBar;
class AppRow;
class HeaderButton;
class InspectorView;
class SearchCapsule;
class UninstallerModel;

// One filter chip: its label and count on a capsule, brighter when in force.
class FilterChip final : public QAbstractButton {
    Q_OBJECT

public:
    FilterChip(AppFilter filter, QWidget* parent = nullptr);
    AppFilter filter() const { return filter_; }
    void setCount(int count);
    int count() const { return count_; }
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    AppFilter filter_;
    int count_ = 0;
    bool current_ = false;
};

class UninstallerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr int inspectorWidth = 348;

    UninstallerScreen(UninstallerModel& model, const Theme& theme, QWidget* parent = nullptr);

    // The summary line: the number of apps and their total size.
    QString summary() const;

    // Checks and focuses every listed app among `urls` (compared by clean
    // path); true when at least one matched, which plays `select` once.
    bool dropApps(const QList<QUrl>& urls);

    // --- parts, for tests ---
    QLabel& summaryLabel() const { return *summary_; }
    SearchCapsule& search() const { return *search_; }
    HeaderButton& sortButton() const { return *sortButton_; }
    QMenu& sortMenu() const { return *sortMenu_; }
    HeaderButton& rescanButton() const { return *rescan_; }
    const std::map<AppFilter, FilterChip*>& chips() const { return chips_; }
    // The rows in list order.
    QList<AppRow*> rows() const;
    QScrollArea& list() const { return *scroll_; }
    InspectorView* inspector() const { return inspector_; }
    QLabel& placeholder() const { return *placeholder_; }
    ActionBar& actionBar() const { return *actionBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshHeader();
    void refreshChips();
    void refreshList();
    void refreshMarks();
    void refreshInspector();
    void refreshActionBar();
    void placeActionBar();

    UninstallerModel& model_;
    Theme theme_;
    QLabel* summary_;
    SearchCapsule* search_;
    HeaderButton* sortButton_;
    QMenu* sortMenu_;
    HeaderButton* rescan_;
    QHBoxLayout* chipRow_;
    std::map<AppFilter, FilterChip*> chips_;
    QScrollArea* scroll_;
    QWidget* listContent_;
    QVBoxLayout* listLayout_;
    std::map<std::string, AppRow*> rows_;
    QWidget* rightColumn_;
    QVBoxLayout* rightLayout_;
    InspectorView* inspector_ = nullptr;
    QLabel* placeholder_;
    QWidget* placeholderPanel_;
    ActionBar* actionBar_;
};

} // namespace brightnook

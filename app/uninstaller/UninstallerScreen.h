// The screen of the Uninstaller section. Before and during a scan, the hero
// screen with its Scan button; afterwards the results: the access banner,
// the header (title, summary, search, sort menu, scan again), the filter
// chips, the list of apps (a drop target for app bundles), the inspector of
// the focused app, the action bar while apps are checked, and the confirm
// card before a removal. The screen owns no state: it reads the model and
// every control calls it.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Confirmation.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/uninstaller/AppListing.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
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

class AccessBanner;
class ActionBar;
class AppRow;
class CardHost;
class HeaderButton;
class HeroScreen;
class InspectorView;
class Presence;
class ToolPages;
class SearchCapsule;
class UninstallerModel;

// One filter chip: the filter's label and its count.
class FilterChip final : public CountChip {
    Q_OBJECT

public:
    FilterChip(AppFilter filter, QWidget* parent = nullptr);
    AppFilter filter() const { return filter_; }

private:
    AppFilter filter_;
};

class UninstallerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr int inspectorWidth = 348;
    static constexpr int actionBarRoom = 80;     // more room under the list while it shows
    static constexpr int confirmListLimit = 200; // the confirm card's list scrolls beyond

    UninstallerScreen(UninstallerModel& model, const Theme& theme, QWidget* parent = nullptr);

    // The summary line: the number of apps and their total size.
    QString summary() const;

    // Checks and focuses every listed app among `urls` (compared by clean
    // path); true when at least one matched, which plays `select` once.
    bool dropApps(const QList<QUrl>& urls);

    // Where the confirm card goes (the window's host); without one the card
    // lies over the screen. The host outlives the screen.
    void setCardHost(CardHost* host) { confirmation_->setCardHost(host); }

    // The confirm card's title and body for the checked apps as they are now.
    QString confirmationTitle() const;
    QWidget* confirmationBody() const;

    // --- parts, for tests ---
    HeroScreen& hero() const { return *hero_; }
    QWidget& results() const { return *results_; }
    AccessBanner& banner() const { return *banner_; }
    // The confirm card while the model is confirming.
    ConfirmCard* confirmCard() const { return confirmation_->card(); }
    QLabel& summaryLabel() const { return *summary_; }
    SearchCapsule& search() const { return *search_; }
    HeaderButton& rescanButton() const { return *rescan_; }
    const std::map<AppFilter, FilterChip*>& chips() const { return chips_; }
    // The rows built now, in list order: the list builds the rows that are
    // in view (and a few around them) and lets go of the others.
    QList<AppRow*> rows() const;
    // The height of one row and the list's room below its last row.
    int rowHeight() const { return rowHeight_; }
    int listBottomPadding() const { return listBottom_; }
    QScrollArea& list() const { return *scroll_; }
    InspectorView* inspector() const { return inspector_; }
    // The hint in the inspector's place while no app is focused.
    QLabel& placeholderLabel() const { return *placeholder_; }
    ActionBar& actionBar() const { return *actionBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeResults();
    void refreshHeader();
    void refreshChips();
    void refreshList();
    void refreshMarks();
    void refreshInspector();
    void refreshActionBar();
    void placeActionBar();

    UninstallerModel& model_;
    Theme theme_;
    HeroScreen* hero_;
    QWidget* results_;
    ToolPages* pages_;
    AccessBanner* banner_;
    Confirmation* confirmation_;
    QLabel* summary_;
    SearchCapsule* search_;
    HeaderButton* sortButton_;
    QMenu* sortMenu_;
    HeaderButton* rescan_;
    QHBoxLayout* chipRow_;
    std::map<AppFilter, FilterChip*> chips_;
    QScrollArea* scroll_;
    void placeRows();
    AppRow* makeRow(const AppReport& report);
    // Moves the keyboard focus from the row of `id` as `key` says (ListKeys),
    // scrolling the row it reaches into view; the inspector follows.
    void moveFocus(const std::string& id, int key);

    QWidget* listContent_;
    std::vector<AppReport> visible_;      // the list's reports in order
    std::map<std::string, AppRow*> rows_; // the rows built, by app
    int rowHeight_ = 0;
    int listBottom_ = 6;
    QWidget* rightColumn_;
    QVBoxLayout* rightLayout_;
    InspectorView* inspector_ = nullptr;
    QLabel* placeholder_;
    QWidget* placeholderPanel_;
    ActionBar* actionBar_;
    Presence* actionBarPresence_;
    Presence* inspectorPresence_ = nullptr;
    bool columnAnimates_ = false; // a change of the right column comes with the action bar's spring
};

} // namespace brightnook

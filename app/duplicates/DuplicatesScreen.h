// The screen of the Duplicates section. Before and during a search, the hero
// screen with its Search button; afterwards the results: the access banner,
// the header (title, summary, search, the size-and-order menu, search
// again), the kind chips with "Select suggested", the list of groups, the
// inspector of the focused group, the action bar while copies are checked,
// and the confirm card before copies go to the Trash. The screen owns no
// state: it reads the model and every control calls it.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/model/FileKind.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Confirmation.h"
#include "app/toolkit/widgets/Controls.h"
#include "core/duplicates/DuplicateRemover.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

namespace brightnook {

class AccessBanner;
class CardHost;
class DuplicateActionBar;
class DuplicateInspector;
class DuplicateList;
class DuplicatesModel;
class HeaderButton;
class HeroScreen;
class Presence;
class ToolPages;
class SearchCapsule;
class SidewaysScroll;
class SymbolView;

// One kind chip: the kind's title and its count; it never shrinks below its text.
class KindChip final : public CountChip {
    Q_OBJECT

public:
    KindChip(std::optional<FileKind> kind, const QString& title, QWidget* parent = nullptr);
    const std::optional<FileKind>& kind() const { return kind_; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    std::optional<FileKind> kind_;
};

// The confirm card's list of chosen groups: one row per group (the keeper's
// preview, the name, how many of how many copies, the bytes), each built
// only as it comes into view, so the card opens at once however many
// groups are chosen.
class ConfirmationRows final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 8, padding = 2, spareRows = 3;

    // Rows for `choices`, in their order; `area` is the scroll area that will hold the list.
    ConfirmationRows(std::vector<DuplicateRemover::Choice> choices, QScrollArea& area);

    int count() const { return static_cast<int>(choices_.size()); }
    // Every row's height together, with the spaces between and the padding.
    int naturalHeight() const;
    int rowHeight() const { return rowHeight_; }
    QSize sizeHint() const override;
    // The rows built now, in order.
    std::vector<QWidget*> rows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeRow(std::size_t index) const;
    void placeRows();

    std::vector<DuplicateRemover::Choice> choices_;
    QScrollArea& area_;
    int rowHeight_ = 0;
    std::map<std::size_t, QWidget*> rows_; // by the choice's place
};

class DuplicatesScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr int inspectorWidth = 348;
    static constexpr int actionBarRoom = 80;     // more room under the list while it shows
    static constexpr int confirmListLimit = 200; // the confirm card's list scrolls beyond

    DuplicatesScreen(DuplicatesModel& model, const Theme& theme, QWidget* parent = nullptr);

    // The summary line under the title.
    QString summary() const;
    // The number of shown groups (at least the minimum size) whose keeper is of `kind`; all for none.
    int kindCount(std::optional<FileKind> kind) const;

    // Where the confirm card goes (the window's host); without one the card
    // lies over the screen. The host outlives the screen.
    void setCardHost(CardHost* host) { confirmation_->setCardHost(host); }

    // The confirm card's title and body for the checked copies as they are now.
    QString confirmationTitle() const;
    QWidget* confirmationBody() const;

    // --- parts, for tests ---
    HeroScreen& hero() const { return *hero_; }
    QWidget& results() const { return *results_; }
    AccessBanner& banner() const { return *banner_; }
    ConfirmCard* confirmCard() const { return confirmation_->card(); }
    QLabel& summaryLabel() const { return *summary_; }
    SearchCapsule& search() const { return *search_; }
    HeaderButton& sizeAndOrderButton() const { return *menuButton_; }
    QMenu& sizeAndOrderMenu() const { return *menu_; }
    HeaderButton& searchAgainButton() const { return *rescan_; }
    QAbstractButton& selectSuggestedButton() const { return *suggested_; }
    const std::map<int, KindChip*>& chips() const { return chips_; } // by kind, -1 for "All"
    KindChip& chip(std::optional<FileKind> kind) const;
    // The row of chips, which scrolls sideways when the column is narrower than the chips.
    SidewaysScroll& chipRow() const { return *chipScroll_; }
    DuplicateList& list() const { return *list_; }
    QWidget& emptyState() const { return *empty_; }
    QLabel& emptyText() const { return *emptyText_; }
    DuplicateInspector* inspector() const { return inspector_; }
    QLabel& placeholder() const { return *placeholder_; }
    DuplicateActionBar& actionBar() const { return *actionBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The results page is on its way in: its picture shows, the page itself not yet.
    bool resultsArriving() const;
    // The results page is in place: the keyboard goes where it was asked or where it was.
    void resultsArrived();
    QWidget* makeResults();
    void refreshHeader();
    void refreshChips();
    void refreshList();
    void refreshEmpty();
    void refreshInspector();
    void refreshActionBar();
    void placeActionBar();
    void placeEmpty();

    DuplicatesModel& model_;
    Theme theme_;
    HeroScreen* hero_;
    QWidget* results_;
    ToolPages* pages_;
    AccessBanner* banner_;
    Confirmation* confirmation_;
    QLabel* summary_;
    SearchCapsule* search_;
    HeaderButton* menuButton_;
    QMenu* menu_;
    HeaderButton* rescan_;
    std::map<int, KindChip*> chips_;
    SidewaysScroll* chipScroll_;
    QAbstractButton* suggested_;
    QWidget* listPanel_;
    DuplicateList* list_;
    QWidget* empty_;
    SymbolView* emptySymbol_;
    QLabel* emptyText_;
    QWidget* rightColumn_;
    QVBoxLayout* rightLayout_;
    DuplicateInspector* inspector_ = nullptr;
    QLabel* placeholder_;
    QWidget* placeholderPanel_;
    DuplicateActionBar* actionBar_;
    Presence* actionBarPresence_;
    bool searchAwaited_ = false;   // the search field's place was clicked while the results came in
    bool keyboardWasHere_ = false; // the results had the keyboard when a new search began
    bool forwardingKeys_ = false;  // a key typed meanwhile is on its way to the search field
};

} // namespace brightnook

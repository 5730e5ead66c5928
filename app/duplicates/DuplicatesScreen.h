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

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QLabel;
class QMenu;
class QVBoxLayout;
class QHBoxLayout;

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

private:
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
};

} // namespace brightnook

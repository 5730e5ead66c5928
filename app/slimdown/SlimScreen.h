// The screen of the Slim Down section. Before and during a scan, the hero
// screen with its Scan button; afterwards the results: the header (title,
// summary, select all or none, scan again), one panel with the history of
// slimmed apps and their Restore buttons, the candidates with their savings
// bars, and the apps left alone with their reasons; the action bar while
// candidates are checked, and the confirm card before slimming. The screen
// keeps only whether the left-alone section is open; everything else it
// reads from the model, and every control calls the model.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/CapsuleBar.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Confirmation.h"
#include "app/toolkit/widgets/FocusableRow.h"
#include "core/slimming/SlimPlan.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace brightnook {

class CapsuleButton;
class CardHost;
class CheckCircle;
class ElidedLabel;
class FigureLabel;
class HeaderButton;
class HeroScreen;
class Presence;
class ToolPages;
class SlimmerModel;
class Tag;

// One candidate: check circle, icon, name (with "Hosts plug-ins" for a
// plug-in host) over its savings bar, and the saving. A click anywhere, or
// Space while it has the keyboard focus, toggles it.
class SlimRow final : public FocusableRow {
    Q_OBJECT

public:
    SlimRow(const SlimPlan& plan, bool isChecked, std::int64_t largest, const Theme& theme, QWidget* parent = nullptr);

    const SlimPlan& plan() const { return plan_; }
    void setChecked(bool checked);
    bool isChecked() const { return checked_; }
    // The savings bar's width for a width of `available`: at least 5.
    static double barWidth(double available, std::int64_t saving, std::int64_t largest);
    double barWidth() const;

    std::function<void()> onToggle;

    ElidedLabel& nameLabel() const { return *name_; }
    Tag* hostTag() const { return host_; }
    QWidget& savingsBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Bar;
    bool focusByKeyboard_ = false; // the focus came by Tab or a shortcut: show the ring
    SlimPlan plan_;
    std::int64_t largest_;
    Theme theme_;
    bool checked_;
    CheckCircle* check_;
    ElidedLabel* name_;
    Tag* host_ = nullptr;
    Bar* bar_;
    FigureLabel* saving_;
};

// The "Left alone: %lld" line: a chevron that turns a quarter when open.
class DisclosureButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DisclosureButton(QWidget* parent = nullptr);
    void setOpen(bool open, bool animated = true);
    bool isOpen() const { return open_; }
    // The chevron's turn right now, in degrees (0 closed, 90 open).
    double angle() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_ = false;
    class Turn;
    Turn* turn_;
};

// The floating bar under the list while candidates are checked: how many
// apps and about how much they gain, and "Remove Intel code".
class SlimActionBar final : public CapsuleBar {
    Q_OBJECT

public:
    SlimActionBar(SlimmerModel& model, const Theme& theme, QWidget* parent = nullptr);
    void refresh();

private:
    SlimmerModel& model_;
};

class SlimScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr int actionBarRoom = 80; // more room under the list while it shows

    SlimScreen(SlimmerModel& model, const Theme& theme, QWidget* parent = nullptr);

    // Where the confirm card is presented; without one it covers the screen.
    void setCardHost(CardHost* host) { confirmation_->setCardHost(host); }

    QString summary() const;
    QString confirmationTitle() const;
    QWidget* confirmationBody() const;

    // --- parts, for tests ---
    HeroScreen& hero() const { return *hero_; }
    QWidget& results() const { return *results_; }
    QLabel& summaryLabel() const { return *summary_; }
    CapsuleButton& selectButton() const { return *select_; }
    HeaderButton& rescanButton() const { return *rescan_; }
    QList<SlimRow*> rows() const;
    QList<CapsuleButton*> restoreButtons() const;
    QLabel* restoreErrorLabel() const { return restoreError_; }
    QLabel* emptyLabel() const { return empty_; }
    // The line that names the apps the scan found but could not read (none
    // when it read them all).
    QLabel* unreadLabel() const { return unread_; }
    DisclosureButton* disclosure() const { return disclosure_; }
    // The left-alone rows shown now (none while the section is closed).
    QList<QWidget*> excludedRows() const { return excludedRows_; }
    SlimActionBar& actionBar() const { return *actionBar_; }
    bool showsActionBar() const;
    int listBottomPadding() const;
    QScrollArea& list() const { return *scroll_; }
    ConfirmCard* confirmCard() const { return confirmation_->card(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeResults();
    void refreshHeader();
    // What the list says of the apps the scan found but could not read:
    // their bundles, and what reading one takes.
    static QString unreadAppsLine(const std::vector<std::string>& bundles);
    void refreshList();
    void refreshChecks();
    void refreshRestoring();
    void refreshActionBar();
    void placeActionBar();
    // The list's margins: its padding, the room for the action bar, and the
    // scroll bar's room while the bar is hidden.
    void placeListContent();
    void setShowsExcluded(bool shows);
    QWidget* makeHistorySection(QWidget* parent);
    QWidget* makeExcludedSection(QWidget* parent);
    void fillExcluded();

    SlimmerModel& model_;
    Theme theme_;
    HeroScreen* hero_;
    QWidget* results_;
    ToolPages* pages_;
    QLabel* summary_;
    CapsuleButton* select_;
    HeaderButton* rescan_;
    QScrollArea* scroll_;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QList<SlimRow*> rows_;
    QList<CapsuleButton*> restoreButtons_;
    QLabel* restoreError_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* unread_ = nullptr;
    DisclosureButton* disclosure_ = nullptr;
    QWidget* excludedBox_ = nullptr;
    QList<QWidget*> excludedRows_;
    bool showsExcluded_ = false;
    SlimActionBar* actionBar_;
    Presence* actionBarPresence_;
    Confirmation* confirmation_;
};

} // namespace brightnook

// The window's one content view, back to front: the aurora in the current
// theme, the row of sidebar and section screen, and the full-window
// overlays of the cleaning tools. While a tool cleans or shows its result
// the row is blurred, dimmed and takes no input.
#pragma once

#include "app/toolkit/model/Section.h"
#include "app/toolkit/widgets/CoverEffect.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <vector>

class QStackedWidget;

namespace brightnook {

class AppModel;
class AuroraBackground;
class Sidebar;
class ToolModel;
class Updater;
struct Theme;

class RootView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 1000;
    static constexpr int minimumHeight = 680;

    // One layer of the overlay stack, back to front in this order.
    enum class Overlay {
        uninstallerCleaning,
        slimCleaning,
        uninstallerCelebration,
        slimCelebration,
        duplicatesCleaning,
        duplicatesCelebration
    };

    RootView(AppModel& model, Updater& updater, QWidget* parent = nullptr);

    // Shows `screen` for `section` in place of its empty panel; the view takes it.
    void setScreen(Section section, QWidget* screen);
    QWidget* screen(Section section) const { return screens_[std::size_t(section)]; }
    QWidget* currentScreen() const;

    // Makes the view of one overlay layer (the cleaning or celebration
    // overlay of a tool). The view creates each layer when it appears, lays
    // it over the whole window in stack order, and deletes it when it goes,
    // so a layer that comes back starts from a fresh state. The standard
    // maker (the default) builds the shared overlays and wires them to the
    // tools; with an empty maker no layer is drawn and covering works all
    // the same.
    using OverlayMaker = std::function<QWidget*(Overlay)>;
    void setOverlayMaker(OverlayMaker maker);
    QWidget* makeStandardOverlay(Overlay layer);
    // The layer views on screen, back to front.
    std::vector<QWidget*> overlayViews() const;

    // A card that a screen lays over the whole window before it acts (the
    // confirm card of a cleaning tool): it lies above every overlay layer,
    // fades in with a spring (response 0.25 s, no overshoot) and takes the
    // keyboard. The view owns it from then on; a new card replaces the one
    // before. Taking it down fades it out the same way and deletes it.
    void presentCard(QWidget* card);
    void dismissCard(QWidget* card);
    QWidget* card() const { return card_; }

    // True while the Uninstaller, Slim Down or Duplicates is cleaning or done.
    bool isCovered() const { return covered_; }
    // The overlay layers the tools' state calls for, back to front.
    std::vector<Overlay> overlays() const;

    Sidebar& sidebar() const { return *sidebar_; }
    AuroraBackground& aurora() const { return *aurora_; }
    QWidget& mainRow() const { return *row_; }
    CoverEffect& coverEffect() const { return *cover_; }
    QWidget& overlayLayer() const { return *overlayLayer_; }

    // The Done of Slim Down's celebration: back to the results, then the
    // celebration and the show go (Slim Down has no last report to clear).
    void finishSlimDown();

    // Run whenever the application becomes active: re-reads Full Disk Access
    // and the disk figures, nothing else.
    void applicationBecameActive();

Q_SIGNALS:
    void coveredChanged(bool covered);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool computeCovered() const;
    QWidget* makeCleaningOverlay(ToolModel& tool, const Theme& theme);
    QWidget* makeCelebrationOverlay(ToolModel& tool);
    void followOverlays();
    void followTools();
    void followSection();
    void followLayerInput();

    AppModel& model_;
    Updater& updater_;
    AuroraBackground* aurora_;
    QWidget* row_;
    Sidebar* sidebar_;
    QStackedWidget* stack_;
    std::array<QWidget*, 4> screens_{};
    QWidget* overlayLayer_;
    CoverEffect* cover_;
    bool covered_ = false;
    OverlayMaker overlayMaker_;
    std::map<Overlay, QPointer<QWidget>> overlayViews_;
    QPointer<QWidget> card_;
    // What covering changed on each widget of the row, to be put back.
    struct Shielded {
        QPointer<QWidget> widget;
        bool madeTransparent;
        Qt::FocusPolicy focusPolicy;
    };
    QList<Shielded> shielded_;
};

} // namespace brightnook

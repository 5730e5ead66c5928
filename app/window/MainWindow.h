// The one window: the root view under the native decoration, 1160 × 760 at
// first and never smaller than 1000 × 680, with the menu of commands.
#pragma once

#include <QMainWindow>

class QAction;
class QMenuBar;

namespace brightnook {

class AppModel;
class RootView;
class Updater;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1160;
    static constexpr int defaultHeight = 760;

    MainWindow(AppModel& model, Updater& updater, QWidget* parent = nullptr);

    RootView& rootView() const { return *root_; }
    QMenuBar& menus() const { return *menus_; }
    QAction& aboutAction() const { return *about_; }
    QAction& checkForUpdatesAction() const { return *checkForUpdates_; }
    QAction& soundsAction() const { return *sounds_; }

    // The "Check for Updates…" command: tells why this copy cannot update,
    // reports an update that is already staged, or checks and reports.
    void checkForUpdates();

    // Where the first menu title's text starts, in window coordinates.
    int menuTextLeft() const;
    // The space on each side of a menu title's text.
    static constexpr int menuItemPadding = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void showAbout();

    AppModel& model_;
    Updater& updater_;
    RootView* root_;
    QMenuBar* menus_;
    QAction* about_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* sounds_ = nullptr;
};

} // namespace brightnook

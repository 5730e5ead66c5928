#include "app/window/MainWindow.h"

#include "app/diskmap/DiskMapScreen.h"
#include "app/duplicates/DuplicatesScreen.h"
#include "app/slimdown/SlimScreen.h"
#include "app/toolkit/effects/LayerCache.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/widgets/Alerts.h"
#include "app/uninstaller/UninstallerScreen.h"
#include "app/update/Updater.h"
#include "app/window/AppModel.h"
#include "app/window/RootView.h"
#include "app/window/Sidebar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace brightnook {

MainWindow::MainWindow(AppModel& model, Updater& updater, QWidget* parent)
    : QMainWindow(parent), model_(model), updater_(updater) {
    setWindowTitle(QStringLiteral("Brightnook")); // the product's name, not translated
    setObjectName(QStringLiteral("main"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    root_ = new RootView(model_, updater_, this);
    auto* uninstaller = new UninstallerScreen(*model_.uninstaller(), theme(Section::uninstall));
    uninstaller->setCardHost(root_);
    root_->setScreen(Section::uninstall, uninstaller);
    auto* slim = new SlimScreen(*model_.slimmer(), theme(Section::slim));
    slim->setCardHost(root_);
    root_->setScreen(Section::slim, slim);
    auto* duplicates = new DuplicatesScreen(*model_.duplicates(), theme(Section::duplicates));
    duplicates->setCardHost(root_);
    root_->setScreen(Section::duplicates, duplicates);
    if (model_.diskMap()) root_->setScreen(Section::map, new DiskMapScreen(*model_.diskMap(), theme(Section::map)));
    setCentralWidget(root_);
    setMinimumSize(RootView::minimumWidth, RootView::minimumHeight);
    resize(defaultWidth, defaultHeight);

    // The menu floats over the top of the sidebar, where the header leaves
    // room, so the background reaches the top of the window.
    menus_ = new QMenuBar(root_);
    menus_->setNativeMenuBar(false);
    menus_->setFont(Fonts::system(12.5, QFont::Medium));
    menus_->setStyleSheet(
        QStringLiteral(
            "QMenuBar { background: transparent; padding: 4px 6px; }"
            "QMenuBar::item { background: transparent; color: rgba(255, 255, 255, 200); padding: 3px %1px;"
            " border-radius: 6px; }"
            "QMenuBar::item:selected, QMenuBar::item:pressed { background: rgba(255, 255, 255, 36); color: white; }")
            .arg(menuItemPadding));
    buildMenus();
    updater_.setAlertWindow(this);
    // The aurora's frames only lay the menu bar's kept picture down again.
    menus_->setGraphicsEffect(new LayerCache(menus_));
}

void MainWindow::buildMenus() {
    // Each title and item has a mnemonic: Alt with the underlined letter
    // opens a menu, the letter alone picks an item in an open one.
    QMenu* app = menus_->addMenu(QStringLiteral("&Brightnook"));
    about_ = app->addAction(tr("&About Brightnook"), this, &MainWindow::showAbout);
    about_->setMenuRole(QAction::AboutRole);
    checkForUpdates_ = app->addAction(tr("Check for &Updates…"), this, &MainWindow::checkForUpdates);
    checkForUpdates_->setMenuRole(QAction::ApplicationSpecificRole);
    app->addSeparator();
    QAction* quit = app->addAction(tr("&Quit Brightnook"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    // Nothing here opens another window.
    QMenu* file = menus_->addMenu(tr("&File"));
    QAction* close = file->addAction(tr("&Close Window"), this, &QWidget::close);
    close->setShortcut(QKeySequence::Close);

    QMenu* view = menus_->addMenu(tr("&View"));
    sounds_ = view->addAction(tr("&Sounds"));
    sounds_->setCheckable(true);
    sounds_->setChecked(model_.soundEnabled());
    // The same switch as the sidebar's sound button: both follow the model.
    connect(sounds_, &QAction::toggled, this, [this](bool on) {
        if (on != model_.soundEnabled()) model_.setSoundEnabled(on);
    });
    connect(&model_, &AppModel::soundEnabledChanged, this, [this] {
        if (sounds_->isChecked() != model_.soundEnabled()) sounds_->setChecked(model_.soundEnabled());
    });
    for (QMenu* menu : {app, file, view}) menu->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Esc closes the menu and leaves the menu bar as it was before, with no
    // title left highlighted (the bar would otherwise wait for the keyboard).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (auto* menu = qobject_cast<QMenu*>(watched);
            menu && menu->menuAction() && menus_->actions().contains(menu->menuAction())) {
            menu->hide();
            QKeyEvent leave(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(menus_, &leave);
            menus_->setActiveAction(nullptr);
            if (menus_->hasFocus()) menus_->clearFocus();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

int MainWindow::menuTextLeft() const {
    const QList<QAction*> titles = menus_->actions();
    if (titles.isEmpty()) return menus_->x();
    return menus_->x() + menus_->actionGeometry(titles.front()).x() + menuItemPadding;
}

void MainWindow::checkForUpdates() { updater_.checkForUpdatesCommand(); }

void MainWindow::showAbout() {
    QMessageBox box(this);
    box.setWindowTitle(tr("About Brightnook"));
    box.setIconPixmap(windowIcon().pixmap(QSize(64, 64), devicePixelRatioF()));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Brightnook %1").arg(QStringLiteral(BRIGHTNOOK_VERSION)));
    box.setInformativeText(
        tr("Frees disk space: Uninstaller, Slim Down, Duplicates and Disk Map. "
           "Everything removed goes to the Trash first."));
    box.setStandardButtons(QMessageBox::Ok);
    Alerts::fit(box);
    box.exec();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The first title's text starts in the sidebar's icon column.
    const QList<QAction*> titles = menus_->actions();
    const int inset = titles.isEmpty() ? 0 : menus_->actionGeometry(titles.front()).x();
    menus_->setGeometry(QRect(QPoint(Sidebar::iconColumn - menuItemPadding - inset, 2), menus_->sizeHint()));
    menus_->raise();
}

} // namespace brightnook

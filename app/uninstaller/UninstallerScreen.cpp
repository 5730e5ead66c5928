/*
 * A QWidget that shows a hero page before a scan and a results page after it; ToolPages switches
 * between the two as the model's phase and scanning state change. Each model signal is wired to a
 * fixed set of refresh methods. A reports change refreshes the header, chips, list and inspector,
 * and a check change refreshes the marks, the action bar and the confirmation. The list is
 * virtual: visible_ holds the filtered, sorted reports, and placeRows builds AppRow widgets only
 * for the rows in view plus a few spare, reusing them by app id. The action bar's Presence spring
 * drives both the bar's position and the extra room under the list, through refreshMarks.
 */
#include "app/uninstaller/UninstallerScreen.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/look/Presence.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/CardHost.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/FadingSnapshot.h"
#include "app/toolkit/widgets/GlassScrollBar.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/ListKeys.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/ToolPages.h"
#include "app/uninstaller/ActionBar.h"
#include "app/uninstaller/AppRow.h"
#include "app/uninstaller/InspectorView.h"
#include "app/uninstaller/UninstallerModel.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/SystemInfo.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brightnook {
namespace {

using TextLook::label;
using TextLook::white;

// Phase changes: the hero fades, the results fade and grow from 98 %.
// The action bar comes and goes with a little bounce; the room under the
// list and a right column that changes with it follow the same spring.
constexpr Spring actionBarSpring{0.4, 0.8};
// A filter change crossfades the list.
constexpr Spring filterSpring{0.25, 1.0};

} // namespace

// --- filter chips --------------------------------------------------------------

FilterChip::FilterChip(AppFilter filter, QWidget* parent)
    : CountChip(AppListing::label(filter), parent), filter_(filter) {}

// --- the screen ----------------------------------------------------------------

UninstallerScreen::UninstallerScreen(UninstallerModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    // The title and body go in as callbacks, so they read the checked apps at the moment the card
    // asks for them; the last callback runs the model's clean().
    confirmation_ = new Confirmation(model_, *this, tr("Uninstall"), theme_,
                                     {[this] { return confirmationTitle(); }, [this] { return confirmationBody(); }},
                                     [this] { model_.clean(); });
    setAttribute(Qt::WA_TranslucentBackground);

    // The replace runs on the translated text, so it changes only a translation that still
    // contains the literal words.
    hero_ = new HeroScreen(model_.app(), tr("Uninstall for real"),
                           // The key names the machine the wording was written for.
                           tr("Remove apps together with everything they leave around your Mac.")
                               .replace(QLatin1String("your Mac"), tr("your computer")),
                           tr("Scan"), theme_, this);
    connect(hero_, &HeroScreen::actionTriggered, this, [this] { model_.startScan(); });
    // makeResults creates search_, scroll_, banner_ and the other controls, so it must run before
    // ToolPages is built and before any connect below touches those members.
    results_ = makeResults();
    pages_ = new ToolPages(*this, model_, *hero_, *results_);
    // The results page's Show event reaches eventFilter, which calls placeRows; placeRows builds
    // nothing while the page is hidden.
    results_->installEventFilter(this);

    // The bar is a child of the results page, so it lies over the list rather than taking a place
    // in the layout.
    actionBar_ = new ActionBar(model_, theme, results_);
    actionBarPresence_ = new Presence(actionBar_, actionBarSpring);
    // Each spring frame moves the bar and also reruns refreshMarks, which turns the spring value
    // into the room under the list, so both move together.
    actionBarPresence_->onFrame = [this](double) {
        placeActionBar();
        refreshMarks();
    };
    // It starts hidden at once; refreshActionBar passes the screen's visibility in this same
    // second argument.
    actionBarPresence_->setShown(false, false);

    connect(search_, &SearchCapsule::textChanged, this, [this](const QString& text) { model_.setSearch(text); });
    connect(&model_, &UninstallerModel::searchChanged, this, [this] {
        // The text is written back only when it differs, so text the capsule itself just sent is
        // not set on it again.
        if (search_->text() != model_.search()) search_->setText(model_.search());
        refreshList();
    });
    connect(&model_, &UninstallerModel::reportsChanged, this, [this] {
        refreshHeader();
        refreshChips();
        refreshList();
        refreshInspector();
    });
    connect(&model_, &UninstallerModel::filterChanged, this, [this] {
        // The list as it was fades out over the newly filtered one.
        if (isVisible() && scroll_->viewport()->isVisible())
            new FadingSnapshot(scroll_->viewport(), scroll_->viewport()->grab(), filterSpring);
        // The chips and the list refresh only after the snapshot, so the grab still holds the old
        // rows.
        refreshChips();
        refreshList();
    });
    connect(&model_, &UninstallerModel::sortChanged, this, [this] {
        refreshHeader();
        refreshList();
    });
    connect(&model_, &UninstallerModel::checkedAppsChanged, this, [this] {
        refreshMarks();
        refreshActionBar();
        // A confirm card that is already open shows the checked apps as they are now.
        confirmation_->refresh();
    });
    connect(&model_, &UninstallerModel::leftoverChoicesChanged, confirmation_, &Confirmation::refresh);
    connect(&model_, &UninstallerModel::focusedIDChanged, this, [this] {
        refreshMarks();
        refreshInspector();
    });
    // A phase change made while the screen is in use animates; the initial call in this
    // constructor passes false.
    connect(&model_, &ToolModel::phaseChanged, this, [this] { pages_->followPhase(true); });
    connect(&model_, &UninstallerModel::scanningChanged, pages_, &ToolPages::followScan);
    connect(&model_, &UninstallerModel::heldUpFoldersChanged, this,
            [this] { banner_->setHeldUpFolders(model_.heldUpFolders()); });

    // These calls sync everything once, since the model may already hold reports, checks or a
    // phase before this screen exists.
    refreshHeader();
    refreshChips();
    refreshList();
    refreshInspector();
    refreshActionBar();
    pages_->followScan();
    pages_->followPhase(false);
}

QWidget* UninstallerScreen::makeResults() {
    auto* page = new QWidget(this);
    page->setAttribute(Qt::WA_TranslucentBackground);
    auto* results = new QVBoxLayout(page);
    results->setContentsMargins(16, 38, 16, 16);
    results->setSpacing(12);

    // The banner tells of folders the last scan could not measure (or asks
    // for Full Disk Access); closing it forgets the count.
    banner_ = new AccessBanner(model_.app(), theme_, page);
    banner_->setHeldUpFolders(model_.heldUpFolders());
    // The setter is skipped when the count is already zero, so dismissing a banner that counts
    // nothing changes no model state.
    connect(banner_, &AccessBanner::dismissed, this, [this] {
        if (model_.heldUpFolders() != 0) model_.setHeldUpFolders(0);
    });
    results->addWidget(banner_);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(14);
    results->addLayout(columns, 1);

    // Left column: header, chips, list.
    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    QLabel* title = label(Fonts::rounded(25, QFont::Bold), Qt::white, page);
    title->setText(tr("Your apps"));
    summary_ = label(Fonts::system(12), white(0.65), page);
    titles->addWidget(title);
    titles->addWidget(summary_);
    header->addLayout(titles);
    header->addStretch(1);
    search_ = new SearchCapsule(page);
    header->addWidget(search_, 0, Qt::AlignVCenter);
    sortButton_ = new HeaderButton(QStringLiteral("arrow.up.arrow.down"), tr("Sort by"), page);
    sortMenu_ = new QMenu(this);
    sortMenu_->addSection(tr("Sort by"));
    auto* sorts = new QActionGroup(sortMenu_);
    // Each action stores its sort as an int, so refreshHeader can check the one that equals
    // model_.sort(); the action group keeps only one checked.
    for (AppSort sort : allAppSorts) {
        QAction* action = sortMenu_->addAction(AppListing::label(sort));
        action->setCheckable(true);
        action->setData(static_cast<int>(sort));
        sorts->addAction(action);
        connect(action, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
    }
    connect(sortButton_, &QAbstractButton::clicked, this,
            [this] { sortMenu_->popup(sortButton_->mapToGlobal(QPoint(0, sortButton_->height() + 4))); });
    header->addWidget(sortButton_, 0, Qt::AlignVCenter);
    rescan_ = new HeaderButton(QStringLiteral("arrow.clockwise"), tr("Scan again"), page);
    connect(rescan_, &QAbstractButton::clicked, this, [this] { model_.startScan(); });
    header->addWidget(rescan_, 0, Qt::AlignVCenter);
    left->addLayout(header);

    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(6);
    for (AppFilter filter : allAppFilters) {
        auto* chip = new FilterChip(filter, page);
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { model_.setFilter(filter); });
        chipRow_->addWidget(chip);
        // chips_ is keyed by filter, so refreshChips can set each chip's count and current state.
        chips_[filter] = chip;
    }
    chipRow_->addStretch(1);
    left->addLayout(chipRow_);

    auto* listPanel = new PanelWidget(22, page);
    auto* panelLayout = new QVBoxLayout(listPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(listPanel);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    dressGlassScrollBars(*scroll_);
    // listContent_ has no layout. placeRows sets its minimum height and places each row by hand
    // with setGeometry, and the resizable scroll area stretches it to the viewport width.
    listContent_ = new QWidget;
    listContent_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->setWidget(listContent_);
    // Scrolling changes which rows are in view, so it rebuilds the window of rows.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &UninstallerScreen::placeRows);
    // Every row has the height of its icon and padding, whatever it shows.
    {
        // The prototype lives on the stack and is destroyed at the end of this block; only its
        // height is kept.
        AppRow prototype(AppReport{}, theme_);
        rowHeight_ = prototype.sizeHint().height();
    }
    // The scroll area fills what it holds with the window's colour; the
    // list lies on the panel alone.
    listContent_->setAutoFillBackground(false);
    // A width change of the content resizes every row, so Resize events here rerun placeRows.
    listContent_->installEventFilter(this);
    panelLayout->addWidget(scroll_);
    // Apps dropped onto the list are checked; nothing lights up while dragging.
    scroll_->viewport()->setAcceptDrops(true);
    // The viewport's filter handles both its resizes and the drag-and-drop events.
    scroll_->viewport()->installEventFilter(this);
    listPanel->setMinimumWidth(400);
    left->addWidget(listPanel, 1);
    columns->addLayout(left, 1);

    // Right column: the inspector of the focused app, or a hint.
    rightColumn_ = new QWidget(page);
    rightColumn_->setFixedWidth(inspectorWidth);
    rightLayout_ = new QVBoxLayout(rightColumn_);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    placeholderPanel_ = new PanelWidget(22, rightColumn_);
    auto* placeholderLayout = new QVBoxLayout(placeholderPanel_);
    placeholderLayout->setContentsMargins(40, 40, 40, 40);
    placeholder_ = new RunningTextLabel(Fonts::system(12), white(0.4), placeholderPanel_);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(placeholder_);
    rightLayout_->addWidget(placeholderPanel_);
    columns->addWidget(rightColumn_);

    return page;
}

// Counts and sums every report, not only those that pass the current filter or search.
QString UninstallerScreen::summary() const {
    std::int64_t total = 0;
    for (const AppReport& report : model_.reports()) total += report.totalSize();
    return Format::apps(static_cast<std::int64_t>(model_.reports().size())) + QStringLiteral(" \u00B7 ") +
        Format::bytes(total);
}

void UninstallerScreen::refreshHeader() {
    summary_->setText(summary());
    // A scan that found no app at all says where it looked.
    placeholder_->setText(model_.reports().empty() ? Format::noAppsFound(model_.app().paths().applicationRoots)
                                                   : tr("Pick an app to see what it leaves around."));
    // Only the checkable sort actions are touched; the section header added to the menu is
    // skipped.
    for (QAction* action : sortMenu_->actions())
        if (action->isCheckable()) action->setChecked(action->data().toInt() == static_cast<int>(model_.sort()));
}

void UninstallerScreen::refreshChips() {
    for (auto& [filter, chip] : chips_) {
        const int count = model_.count(filter);
        chip->setCount(count);
        chip->setCurrent(model_.filter() == filter);
        // A filter without apps loses its chip (but stays in force); "All" always shows.
        chip->setVisible(filter == AppFilter::all || count >= 1);
    }
}

// Walks visible_ rather than rows_, because rows_ is ordered by id and the result must be in list
// order.
QList<AppRow*> UninstallerScreen::rows() const {
    QList<AppRow*> result;
    for (const AppReport& report : visible_)
        if (auto it = rows_.find(report.id()); it != rows_.end()) result << it->second;
    return result;
}

// The callbacks capture the id, not the report, and look the report up when they fire, so a row
// whose app has left the model does nothing.
AppRow* UninstallerScreen::makeRow(const AppReport& report) {
    auto* row = new AppRow(report, theme_, listContent_);
    row->setFixedHeight(rowHeight_);
    const std::string id = report.id();
    row->onCheck = [this, id] {
        if (const AppReport* r = model_.report(id)) model_.toggle(*r);
    };
    row->onFocus = [this, id] {
        if (const AppReport* r = model_.report(id)) model_.focus(*r);
    };
    row->onOpen = [this, id] {
        if (const AppReport* r = model_.report(id)) model_.focus(*r);
        // If focus() emits focusedIDChanged, refreshInspector has already run by this line, so
        // inspector_ belongs to the app just focused.
        if (inspector_) inspector_->focusLeftovers();
    };
    row->onMove = [this, id](int key) { moveFocus(id, key); };
    // A new row takes its check and focus state from the model at once, because refreshMarks
    // reaches only the rows that already exist.
    row->setChecked(model_.isChecked(id));
    row->setFocused(model_.focusedID() == id);
    return row;
}

// With rowHeight_ 50 the step is 52. For 100 reports and listBottom_ 6, the height is 6 + 5198 + 6
// = 5210. At scroll 520 in a 400 px viewport, first = 514/52 − 3 = 6 and last = 914/52 + 3 = 20,
// so rows 6 to 20 are built. With no reports, last is −1, nothing is built and every old row is
// deleted.
void UninstallerScreen::placeRows() {
    // Hidden, the list builds nothing: the rows come when the results do
    // (the page is shown to take its picture as it comes in).
    if (!results_->isVisible()) return;
    constexpr int padding = 6, spacing = 2, spare = 3;
    const int count = static_cast<int>(visible_.size());
    const int step = rowHeight_ + spacing;
    // The last row has no spacing after it, hence the − spacing; max keeps an empty list from
    // going negative.
    const int height = padding + std::max(0, count * step - spacing) + listBottom_;
    if (listContent_->minimumHeight() != height) listContent_->setMinimumHeight(height);
    // The rows in view, and a few on either side.
    const int top = scroll_->verticalScrollBar()->value();
    const int bottom = top + scroll_->viewport()->height();
    const int first = std::max(0, (top - padding) / step - spare);
    const int last = std::min(count - 1, (bottom - padding) / step + spare);
    std::map<std::string, AppRow*> built;
    for (int i = first; i <= last; ++i) {
        const AppReport& report = visible_[static_cast<std::size_t>(i)];
        AppRow* row = nullptr;
        if (auto it = rows_.find(report.id()); it != rows_.end()) {
            // A row that stays keeps its hover state.
            row = it->second;
            rows_.erase(it);
            // setReport runs only when the figures changed, so an unchanged row is left alone.
            if (!(row->report() == report)) row->setReport(report);
        } else {
            row = makeRow(report);
        }
        row->setGeometry(padding, padding + i * step, listContent_->width() - 2 * padding, rowHeight_);
        row->show();
        built[report.id()] = row;
    }
    // What is left in rows_ are rows that scrolled out of the window or whose app left visible_;
    // they are deleted and the rows just placed take their place.
    for (auto& [id, row] : rows_) delete row;
    rows_ = std::move(built);
}

void UninstallerScreen::moveFocus(const std::string& id, int key) {
    const auto at = std::find_if(visible_.begin(), visible_.end(), [&](const AppReport& r) { return r.id() == id; });
    if (at == visible_.end()) return;
    constexpr int padding = 6, spacing = 2;
    // ListKeys picks the target index from the key, the current index, the count and how many rows
    // fit in the viewport; no target means the key does not move the focus.
    const std::optional<int> to =
        ListKeys::target(key, static_cast<int>(at - visible_.begin()), static_cast<int>(visible_.size()),
                         ListKeys::linesInView(scroll_->viewport()->height(), rowHeight_ + spacing));
    if (!to) return;
    const int target = *to;
    const int top = padding + target * (rowHeight_ + spacing);
    // The point asked for is the row's centre, with a margin of half a row plus padding. For
    // target 10 and rowHeight_ 50: top = 526, centre 551, margin 31, so pixels 520 to 582 come
    // into view.
    scroll_->ensureVisible(0, top + rowHeight_ / 2, 0, rowHeight_ / 2 + padding);
    // The inspector follows the row the keyboard moved to.
    if (const AppReport* report = model_.report(visible_[static_cast<std::size_t>(target)].id());
        report && model_.focusedID() != report->id())
        model_.focus(*report);
    // ensureVisible calls placeRows only if the scroll value actually changed; this explicit call
    // makes sure the target row exists before the lookup below.
    placeRows();
    if (auto it = rows_.find(visible_[static_cast<std::size_t>(target)].id()); it != rows_.end()) {
        // Moved by the keyboard: the ring shows.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        it->second->setFocus(Qt::TabFocusReason);
    }
}

void UninstallerScreen::refreshList() {
    visible_ = model_.visibleReports();
    placeRows();
    refreshMarks();
}

// Rows outside the built window are not touched here; makeRow sets their marks when they are
// built.
void UninstallerScreen::refreshMarks() {
    for (auto& [id, row] : rows_) {
        row->setChecked(model_.isChecked(id));
        row->setFocused(model_.focusedID() == id);
    }
    // Room under the list for the action bar while it shows, following the bar's spring.
    const int room = static_cast<int>(std::lround(std::max(0.0, actionBarPresence_->value()) * actionBarRoom));
    // Rows are relaid only when the room changes by a whole pixel, not on every spring frame.
    if (listBottom_ != 6 + room) {
        listBottom_ = 6 + room;
        placeRows();
    }
}

void UninstallerScreen::refreshInspector() {
    const AppReport* focused = model_.focusedReport();
    if (!focused) {
        // deleteLater removes the old inspector once control is back in the event loop, not during
        // this call.
        if (inspector_) inspector_->deleteLater();
        inspector_ = nullptr;
        placeholderPanel_->show();
        return;
    }
    // A new app gets a new inspector with fresh state; the same app new figures.
    if (inspector_ && inspector_->report().id() == focused->id()) {
        // The same app keeps its inspector and only takes new figures, so the inspector's own
        // state survives a rescan.
        if (!(inspector_->report() == *focused)) inspector_->setReport(*focused);
        return;
    }
    // When the change comes with the action bar's spring (the first app
    // checked is also focused), the old content fades out and the new in;
    // a focus change alone swaps them at once.
    const bool fades = columnAnimates_ && isVisible() && rightColumn_->isVisible();
    // The snapshot is grabbed before the old inspector is removed, so it holds what the column
    // showed until now.
    if (fades) new FadingSnapshot(rightColumn_, rightColumn_->grab(), actionBarSpring);
    placeholderPanel_->hide();
    if (inspector_) inspector_->deleteLater();
    inspector_ = new InspectorView(model_, *focused, theme_, rightColumn_);
    rightLayout_->addWidget(inspector_);
    inspectorPresence_ = new Presence(inspector_, actionBarSpring);
    if (fades) {
        // The new inspector is hidden at once and then springs in while the snapshot fades out
        // above it.
        inspectorPresence_->setShown(false, false);
        inspectorPresence_->setShown(true);
    }
}

void UninstallerScreen::refreshActionBar() {
    const bool shows = !model_.checkedApps().empty();
    if (shows != actionBarPresence_->isShown()) {
        // The right column's change that comes with it rides the same spring.
        columnAnimates_ = true;
        // The queued reset runs only once the current event has been handled, so an inspector
        // change caused by the same check still fades.
        QMetaObject::invokeMethod(
            this, [this] { columnAnimates_ = false; }, Qt::QueuedConnection);
    }
    // The bar animates only while the screen is visible; otherwise it jumps to its state.
    actionBarPresence_->setShown(shows, isVisible());
    placeActionBar();
    refreshMarks();
}

void UninstallerScreen::placeActionBar() { actionBar_->place(actionBarPresence_->value()); }

void UninstallerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The hero and the results both fill the whole screen, one over the other; ToolPages decides
    // which of them shows.
    hero_->setGeometry(rect());
    results_->setGeometry(rect());
    // The action bar is placed against the new size at its current spring value.
    placeActionBar();
}

void UninstallerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    hero_->setGeometry(rect());
    results_->setGeometry(rect());
    placeActionBar();
}

// --- confirmation ----------------------------------------------------------------

QString UninstallerScreen::confirmationTitle() const {
    // Counts model_.checkedReports() at the moment the card asks, not when the check was made.
    return tr("Uninstall %1?").arg(Format::apps(static_cast<std::int64_t>(model_.checkedReports().size())));
}

// A new body is built on each call, and the caller receives it without a parent.
QWidget* UninstallerScreen::confirmationBody() const {
    auto* body = new NoticeColumn;

    // The checked apps with what goes of each.
    const std::vector<AppReport> checked = model_.checkedReports();
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("confirmationRows"));
    rows->setAttribute(Qt::WA_TranslucentBackground);
    auto* lines = new QVBoxLayout(rows);
    lines->setContentsMargins(0, 2, 0, 2);
    lines->setSpacing(8);
    for (const AppReport& report : checked) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        auto* icon = new QLabel(rows);
        icon->setFixedSize(30, 30);
        Icons::show(icon, report.app.url, 30);
        line->addWidget(icon);
        auto* name = new NameLabel(Fonts::system(13, QFont::DemiBold), Qt::white, 1, rows);
        name->setName(QString::fromStdString(report.app.name));
        line->addWidget(name, 0);
        line->addStretch(1);
        QLabel* leftovers = label(Fonts::system(12), white(0.6), rows);
        // The count is the leftovers chosen for this app and the size is the model's removal size,
        // not the report's totalSize.
        leftovers->setText(Format::leftovers(static_cast<std::int64_t>(model_.chosenLeftovers(report).size())));
        line->addWidget(leftovers);
        auto* size = new FigureLabel(Fonts::system(13, QFont::Medium), Qt::white, rows);
        size->setText(Format::bytes(model_.removalSize(report)));
        line->addWidget(size);
        lines->addLayout(line);
    }
    auto* list = new QScrollArea(body);
    list->setObjectName(QStringLiteral("confirmationList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setAttribute(Qt::WA_TranslucentBackground);
    list->viewport()->setAutoFillBackground(false);
    dressGlassScrollBars(*list);
    list->setWidget(rows);
    rows->setAutoFillBackground(false);
    // Up to five apps the list keeps its natural height; from six on it is
    // as tall as it may grow and its rows scroll.
    const int natural = rows->sizeHint().height();
    // Four apps with a natural height of 160 keep 160. Five apps taller than 200 are capped at
    // 200. Six or more apps always get 200, whatever their natural height.
    list->setFixedHeight(checked.size() < 6 ? std::min(natural, confirmListLimit) : confirmListLimit);
    body->add(list);

    body->addNotice(tr("Everything goes to the Trash, and you can undo it right after."),
                    QStringLiteral("arrow.uturn.backward.circle.fill"), theme_.highlight);
    // A notice about quitting appears only when at least one checked app is running.
    const std::vector<InstalledApp> running = model_.checkedRunning();
    if (!running.empty()) {
        QStringList names;
        for (const InstalledApp& app : running) names << QString::fromStdString(app.name);
        body->addNotice(tr("%1 will be asked to quit. Save your work first.").arg(Format::listed(names)),
                        QStringLiteral("power.circle.fill"), Palette::warning());
    }
    if (model_.checkedNeedPassword())
        body->addNotice(tr("Some items belong to the system, so macOS will ask for your password.")
                            .replace(QLatin1String("macOS"), QString::fromStdString(platform::systemName())),
                        QStringLiteral("key.fill"), Palette::warning());
    return body;
}

bool UninstallerScreen::dropApps(const QList<QUrl>& urls) {
    bool matched = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        // Both sides pass through cleanPath, so a trailing slash or a similar difference in
        // spelling does not stop a match.
        const std::string dropped = cleanPath(QFile::encodeName(url.toLocalFile()).toStdString());
        for (const AppReport& report : model_.reports()) {
            if (cleanPath(report.app.url) != dropped) continue;
            // check() receives a copy, not a reference into the vector being iterated.
            const AppReport found = report;
            model_.check(found);
            matched = true;
            // Each URL checks at most one report, the first whose path matches.
            break;
        }
    }
    // The sound plays once however many apps matched.
    if (matched) model_.app().sounds().play(SoundPlayer::Effect::select, 1, 1);
    return matched;
}

bool UninstallerScreen::eventFilter(QObject* watched, QEvent* event) {
    // Another size shows other rows; the results coming in show theirs.
    if ((watched == listContent_ || watched == scroll_->viewport()) && event->type() == QEvent::Resize) placeRows();
    if (watched == results_ && event->type() == QEvent::Show) placeRows();
    if (watched == scroll_->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // Any drag that carries URLs is accepted here, even URLs that are not apps; the drop
            // decides whether any of them matched.
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData()->hasUrls() && dropApps(drop->mimeData()->urls()))
                drop->acceptProposedAction();
            else
                drop->ignore();
            // Returning true keeps drag and drop events on the viewport from reaching the scroll
            // area's own handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brightnook

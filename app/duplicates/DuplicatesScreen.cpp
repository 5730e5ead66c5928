/*
 * Builds the Duplicates screen. A hero page starts a search, and a results page holds a header,
 * kind chips, the list, an inspector column and a sliding action bar; ToolPages switches between
 * the two pages as the model's phase changes. The screen keeps almost no list state of its own:
 * each model signal calls the refresh methods for the parts it affects, and these rebuild those
 * parts from the model. While results are still arriving, a click on the search field's place is
 * remembered, and keys typed in the meantime are passed on to the field. Before cleaning, a
 * confirmation card lists the model's choices through ConfirmationRows, which builds only the rows
 * near the scroll area's view.
 */
#include "app/duplicates/DuplicatesScreen.h"

#include "app/duplicates/CopyRow.h"
#include "app/duplicates/DuplicateActionBar.h"
#include "app/duplicates/DuplicateInspector.h"
#include "app/duplicates/DuplicateList.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Presence.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/CardHost.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/FadingSnapshot.h"
#include "app/toolkit/widgets/GlassScrollBar.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/SidewaysScroll.h"
#include "app/toolkit/widgets/SymbolView.h"
#include "app/toolkit/widgets/ToolPages.h"
#include "core/foundation/SystemPaths.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

namespace brightnook {
namespace {

using TextLook::label;
using TextLook::white;

// SuggestButton takes the chips' height and side padding, so it lines up with them in the filter
// row.
constexpr int chipHeight = CountChip::height;
constexpr int chipPadding = CountChip::padding;

// Phase changes: the hero fades, the results fade and grow from 98 %.
// The action bar comes and goes with a little bounce; the room under the list follows it.
constexpr Spring actionBarSpring{0.4, 0.8};
// A filter change crossfades the list.
constexpr Spring filterSpring{0.25, 1.0};

// The "All" chip gets -1 and each kind its enum value. refreshChips also uses that value as an
// index into its per-kind counts.
int chipKey(std::optional<FileKind> kind) { return kind ? static_cast<int>(*kind) : -1; }

// Turns the model's byte-string names into QString through QFile's file-name decoding rather than
// as raw UTF-8.
QString decoded(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

// Titles for the sort menu. The final return is reached only for a value outside the three
// enumerators.
QString sortTitle(DuplicateSort sort) {
    switch (sort) {
        case DuplicateSort::space:
            return DuplicatesScreen::tr("Space to free");
        case DuplicateSort::size:
            return DuplicatesScreen::tr("File size");
        case DuplicateSort::name:
            return DuplicatesScreen::tr("Name");
    }
    return {};
}

// "Select suggested": an accent capsule.
class SuggestButton final : public QAbstractButton {
public:
    // The button's size is fixed to its text width plus chip padding on both sides and the chip
    // height, so it never stretches in the filter row.
    SuggestButton(const Theme& theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
        setText(DuplicatesScreen::tr("Select suggested"));
        setToolTip(DuplicatesScreen::tr("Every copy except the one to keep, and except those inside a project"));
        setCursor(Qt::PointingHandCursor);
        setFont(Fonts::system(12, QFont::Medium));
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override {
        return {QFontMetrics(font()).horizontalAdvance(text()) + 2 * chipPadding, chipHeight};
    }

protected:
    // The fill grows from 22 % to 32 % accent while the button is pressed. The half-pixel inset
    // keeps the 1-px stroke inside the widget's bounds.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = Surfaces::capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        QColor fill = theme_.accent;
        fill.setAlphaF(isDown() ? 0.32f : 0.22f);
        QColor stroke = theme_.accent;
        stroke.setAlphaF(0.5f);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(shape);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
        // The focus ring is drawn one pixel further in, and only when showsFocusRing allows it.
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(QColor(255, 255, 255, 120), 1.5));
            painter.drawPath(Surfaces::capsule(QRectF(rect()).adjusted(1, 1, -1, -1)));
        }
    }
    // A click in a rounded-off corner, which lies inside the rectangle but outside the capsule,
    // does not press the button.
    bool hitButton(const QPoint& pos) const override { return Surfaces::capsule(QRectF(rect())).contains(pos); }

private:
    Theme theme_;
};

} // namespace

// --- kind chips --------------------------------------------------------------------

KindChip::KindChip(std::optional<FileKind> kind, const QString& title, QWidget* parent)
    : CountChip(title, parent), kind_(std::move(kind)) {}

// --- the screen ----------------------------------------------------------------------

DuplicatesScreen::DuplicatesScreen(DuplicatesModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    // The card's title and body are callbacks that read the model whenever the card asks. The
    // checkedChanged handler calls refresh() so an open card follows the checks. Confirming runs
    // clean().
    confirmation_ = new Confirmation(model_, *this, tr("Move to Trash"), theme_,
                                     {[this] { return confirmationTitle(); }, [this] { return confirmationBody(); }},
                                     [this] { model_.clean(); });
    setAttribute(Qt::WA_TranslucentBackground);

    hero_ =
        new HeroScreen(model_.app(), tr("Find duplicates"),
                       tr("Big files you keep more than once, even in different folders."), tr("Search"), theme_, this);
    connect(hero_, &HeroScreen::actionTriggered, this, [this] { model_.startScan(); });
    // makeResults must run before the connects below, because it creates search_, list_, banner_
    // and the other widgets they use.
    results_ = makeResults();
    pages_ = new ToolPages(*this, model_, *hero_, *results_);

    actionBar_ = new DuplicateActionBar(model_, theme, results_);
    actionBarPresence_ = new Presence(actionBar_, actionBarSpring);
    // Each animation frame moves the bar and gives the list bottom room in proportion to the
    // presence. The value is floored at 0 because the bouncy spring can swing below it. For
    // example, a presence of 0.5 gives half of actionBarRoom, rounded.
    actionBarPresence_->onFrame = [this](double presence) {
        placeActionBar();
        list_->setBottomRoom(static_cast<int>(std::lround(std::max(0.0, presence) * actionBarRoom)));
    };
    // The bar starts hidden. The second argument, which refreshActionBar passes as isVisible(), is
    // false here.
    actionBarPresence_->setShown(false, false);

    // The field drives the model. setSearch notifies only on change, so the echo back through
    // searchChanged does not loop.
    connect(search_, &SearchCapsule::textChanged, this, [this](const QString& text) { model_.setSearch(text); });
    connect(&model_, &DuplicatesModel::searchChanged, this, [this] {
        // The field is rewritten only when the model's text differs, as when it is set from
        // elsewhere. While the user types, the texts match and the field is left alone.
        if (search_->text() != model_.search()) search_->setText(model_.search());
        refreshList();
    });
    // New groups can change every count, the listed rows and the focused group, so all four parts
    // refresh.
    connect(&model_, &DuplicatesModel::groupsChanged, this, [this] {
        refreshHeader();
        refreshChips();
        refreshList();
        refreshInspector();
    });
    // The minimum size changes the summary, the menu check, the counts and the list, but not which
    // group is focused, so the inspector is left as it is.
    connect(&model_, &DuplicatesModel::minimumSizeChanged, this, [this] {
        refreshHeader();
        refreshChips();
        refreshList();
    });
    // The snapshot is grabbed before refreshList so it shows the old rows. It is made only when
    // the list is on screen.
    connect(&model_, &DuplicatesModel::filterChanged, this, [this] {
        // The list as it was fades out over the newly filtered one.
        if (isVisible() && list_->viewport()->isVisible())
            new FadingSnapshot(list_->viewport(), list_->viewport()->grab(), filterSpring);
        refreshChips();
        refreshList();
    });
    connect(&model_, &DuplicatesModel::sortChanged, this, [this] {
        refreshHeader();
        refreshList();
    });
    // Checks are painted by the list, so a repaint is enough there. The action bar and any open
    // confirmation follow the new set.
    connect(&model_, &DuplicatesModel::checkedChanged, this, [this] {
        list_->viewport()->update();
        refreshActionBar();
        confirmation_->refresh();
    });
    connect(&model_, &DuplicatesModel::focusedIDChanged, this, [this] {
        list_->viewport()->update();
        refreshInspector();
    });
    connect(list_, &DuplicateList::opened, this, [this] {
        if (inspector_) inspector_->focusCopies();
    });
    // When a search begins, this records whether keyboard focus was inside the results.
    // resultsArrived later uses this to put focus back on the list.
    connect(&model_, &ToolModel::phaseChanged, this, [this] {
        // The keyboard that was on the results before a new search comes back to them with the new results.
        if (model_.phase() == Phase::scanning) {
            QWidget* focus = QApplication::focusWidget();
            keyboardWasHere_ = focus && results_->isAncestorOf(focus);
        }
        pages_->followPhase(true);
    });
    // The filter catches the results page's Show event, which marks the moment new results become
    // visible.
    results_->installEventFilter(this);
    connect(&model_, &DuplicatesModel::scanningChanged, pages_, &ToolPages::followScan);
    connect(&model_, &DuplicatesModel::heldUpFoldersChanged, this,
            [this] { banner_->setHeldUpFolders(model_.heldUpFolders()); });

    // Brings every part in line with the model's current state. followPhase(false) here is the
    // counterpart of the followPhase(true) used on later phase changes.
    refreshHeader();
    refreshChips();
    refreshList();
    refreshInspector();
    refreshActionBar();
    pages_->followScan();
    pages_->followPhase(false);
}

// Lays out the results page and fills in the members the refresh methods use. The caller places
// the returned page over the whole screen.
QWidget* DuplicatesScreen::makeResults() {
    auto* page = new QWidget(this);
    page->setAttribute(Qt::WA_TranslucentBackground);
    auto* results = new QVBoxLayout(page);
    results->setContentsMargins(16, 38, 16, 16);
    results->setSpacing(12);

    // The banner tells of folders the last search could not read in time;
    // closing it forgets the count.
    banner_ = new AccessBanner(model_.app(), theme_, page);
    // The banner starts from the current count; later changes arrive through heldUpFoldersChanged.
    banner_->setHeldUpFolders(model_.heldUpFolders());
    connect(banner_, &AccessBanner::dismissed, this, [this] { model_.dismissHeldUp(); });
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
    title->setText(tr("Duplicates"));
    summary_ = label(Fonts::system(12), white(0.65), page);
    titles->addWidget(title);
    titles->addWidget(summary_);
    header->addLayout(titles);
    header->addStretch(1);
    search_ = new SearchCapsule(page);
    header->addWidget(search_, 0, Qt::AlignVCenter);

    menuButton_ = new HeaderButton(QStringLiteral("line.3.horizontal.decrease"), tr("Size and order"), page);
    menu_ = new QMenu(this);
    menu_->addSection(tr("Show files from"));
    // The size entries carry their byte count as a qlonglong, while the sort entries below carry a
    // "sort:N" string. refreshHeader tells the two groups apart by the data's type.
    auto* sizes = new QActionGroup(menu_);
    for (std::int64_t size : DuplicatesModel::sizes) {
        QAction* action = menu_->addAction(tr("From %1").arg(Format::bytes(size)));
        action->setCheckable(true);
        action->setData(QVariant::fromValue<qlonglong>(size));
        sizes->addAction(action);
        connect(action, &QAction::triggered, this, [this, size] { model_.setMinimumSize(size); });
    }
    menu_->addSection(tr("Sort by"));
    auto* sorts = new QActionGroup(menu_);
    for (DuplicateSort sort : allDuplicateSorts) {
        QAction* action = menu_->addAction(sortTitle(sort));
        action->setCheckable(true);
        action->setData(QStringLiteral("sort:") + QString::number(static_cast<int>(sort)));
        sorts->addAction(action);
        connect(action, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
    }
    // The menu opens just under the button, 4 px below its bottom edge.
    connect(menuButton_, &QAbstractButton::clicked, this,
            [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height() + 4))); });
    header->addWidget(menuButton_, 0, Qt::AlignVCenter);
    rescan_ = new HeaderButton(QStringLiteral("arrow.clockwise"), tr("Search again"), page);
    connect(rescan_, &QAbstractButton::clicked, this, [this] { model_.startScan(); });
    header->addWidget(rescan_, 0, Qt::AlignVCenter);
    left->addLayout(header);

    // The chips keep their natural size; when the column is narrow their row scrolls sideways.
    auto* filters = new QHBoxLayout;
    filters->setSpacing(6);
    auto* chipStrip = new QWidget;
    auto* chipRow = new QHBoxLayout(chipStrip);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(6);
    // Each chip sets the model's filter to its own kind. The "All" chip sets none. chips_ is keyed
    // by chipKey so chip() and refreshChips can find the chips again.
    const auto addChip = [&](std::optional<FileKind> kind, const QString& text) {
        auto* chip = new KindChip(kind, text, chipStrip);
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { model_.setFilter(kind); });
        chipRow->addWidget(chip);
        chips_[chipKey(kind)] = chip;
    };
    addChip(std::nullopt, tr("All"));
    for (FileKind kind : allFileKinds) addChip(kind, displayTitle(kind));
    // The trailing stretch keeps the chips packed to the left when the strip is wider than they
    // are.
    chipRow->addStretch(1);
    chipScroll_ = new SidewaysScroll(chipStrip, page);
    chipScroll_->setFixedHeight(chipHeight);
    // The Ignored horizontal policy lets the strip be narrower than the chips' total width;
    // SidewaysScroll then scrolls them.
    chipScroll_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    filters->addWidget(chipScroll_, 1);
    suggested_ = new SuggestButton(theme_, page);
    connect(suggested_, &QAbstractButton::clicked, this, [this] { model_.selectSuggested(); });
    filters->addWidget(suggested_);
    left->addLayout(filters);

    listPanel_ = new PanelWidget(22, page);
    auto* panelLayout = new QVBoxLayout(listPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    list_ = new DuplicateList(model_, theme_, listPanel_);
    panelLayout->addWidget(list_);
    listPanel_->setMinimumWidth(400);
    left->addWidget(listPanel_, 1);
    columns->addLayout(left, 1);

    // What the list says when it lists nothing, centred over it.
    empty_ = new QWidget(listPanel_);
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* emptyLine = new QHBoxLayout(empty_);
    emptyLine->setContentsMargins(0, 0, 0, 0);
    emptyLine->setSpacing(6);
    emptySymbol_ = new SymbolView(QStringLiteral("sparkles"), white(0.6), 14, empty_);
    emptyText_ = label(Fonts::system(13), white(0.6), empty_);
    emptyLine->addWidget(emptySymbol_);
    emptyLine->addWidget(emptyText_);
    // The panel's resize events re-centre the empty-state line through eventFilter.
    listPanel_->installEventFilter(this);

    // Right column: the inspector of the focused group, or a hint.
    rightColumn_ = new QWidget(page);
    rightColumn_->setFixedWidth(inspectorWidth);
    rightLayout_ = new QVBoxLayout(rightColumn_);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    placeholderPanel_ = new PanelWidget(22, rightColumn_);
    auto* placeholderLayout = new QVBoxLayout(placeholderPanel_);
    placeholderLayout->setContentsMargins(40, 40, 40, 40);
    placeholder_ = label(Fonts::system(12), white(0.4), placeholderPanel_);
    placeholder_->setText(tr("Pick a file to see where its copies are."));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    placeholderLayout->addWidget(placeholder_);
    rightLayout_->addWidget(placeholderPanel_);
    columns->addWidget(rightColumn_);

    return page;
}

// Counts the groups that reach the minimum size and, if a kind is given, whose keeper's file name
// has that kind. Empty groups are skipped before keeper() is read. No kind means every group is
// counted.
int DuplicatesScreen::kindCount(std::optional<FileKind> kind) const {
    int count = 0;
    for (const DuplicateGroup& group : model_.groups()) {
        if (group.files.empty() || group.size() < model_.minimumSize()) continue;
        if (!kind || FileKinds::of(lastComponent(group.keeper().url)) == *kind) ++count;
    }
    return count;
}

// A count of 1 takes the singular wording and more take the plural. Zero names the current floor
// instead. For example, with the 10 MiB minimum and only 5 MiB groups, the summary reads "No
// copies from" and the formatted 10 MiB, then "up".
QString DuplicatesScreen::summary() const {
    const int count = kindCount(std::nullopt);
    if (count == 1) return tr("1 file with copies · %1 in extra copies").arg(Format::bytes(model_.totalPotential()));
    if (count > 0)
        return tr("%1 files with copies · %2 in extra copies")
            .arg(Format::count(count), Format::bytes(model_.totalPotential()));
    return tr("No copies from %1 up").arg(Format::bytes(model_.minimumSize()));
}

KindChip& DuplicatesScreen::chip(std::optional<FileKind> kind) const { return *chips_.at(chipKey(kind)); }

// Sections are not checkable, so the loop skips them. A string entry is checked when it matches
// the current sort; for example, DuplicateSort::name is "sort:2". A number entry is checked when
// it equals minimumSize.
void DuplicatesScreen::refreshHeader() {
    summary_->setText(summary());
    for (QAction* action : menu_->actions()) {
        if (!action->isCheckable()) continue;
        const QVariant data = action->data();
        if (data.typeId() == QMetaType::QString)
            action->setChecked(data.toString() == QStringLiteral("sort:") + QString::number(int(model_.sort())));
        else
            action->setChecked(data.toLongLong() == model_.minimumSize());
    }
}

// Applies the same size floor and emptiness test as kindCount, but fills every count in a single
// pass. Counts are indexed by kind value, matching the chips' keys.
void DuplicatesScreen::refreshChips() {
    // One pass over the groups for every count.
    std::array<int, allFileKinds.size()> counts{};
    int all = 0;
    for (const DuplicateGroup& group : model_.groups()) {
        if (group.files.empty() || group.size() < model_.minimumSize()) continue;
        ++all;
        ++counts[static_cast<std::size_t>(FileKinds::of(lastComponent(group.keeper().url)))];
    }
    for (auto& [key, chip] : chips_) {
        const int count = key < 0 ? all : counts[static_cast<std::size_t>(key)];
        chip->setCount(count);
        // A kind chip is current when the model's filter equals its kind. The "All" chip is
        // current when there is no filter.
        chip->setCurrent(model_.filter() == chip->kind());
        // A kind without groups loses its chip (but stays in force); "All" always shows.
        chip->setVisible(key < 0 || count > 0);
    }
}

// The suggest button follows the list's filtered and searched groups, not all of the model's
// groups. A suggestion hidden by the filter does not show the button.
void DuplicatesScreen::refreshList() {
    list_->refresh();
    const auto& groups = list_->groups();
    suggested_->setVisible(std::any_of(groups.begin(), groups.end(),
                                       [](const DuplicateGroup& group) { return !group.suggested().empty(); }));
    refreshEmpty();
}

// Two different empty states. If there are no groups at all, there is nothing to tidy. If groups
// exist but none are listed, "Nothing matches." is shown; this includes groups that are all below
// the minimum size.
void DuplicatesScreen::refreshEmpty() {
    const bool empty = list_->groups().empty();
    empty_->setVisible(empty);
    if (!empty) return;
    if (model_.groups().empty()) {
        emptySymbol_->setSymbol(QStringLiteral("sparkles"));
        emptyText_->setText(tr("No duplicates here: nothing to tidy up."));
    } else {
        emptySymbol_->setSymbol(QStringLiteral("magnifyingglass"));
        emptyText_->setText(tr("Nothing matches."));
    }
    placeEmpty();
}

// The line is sized to its contents and centred using integer division, then raised above the
// list.
void DuplicatesScreen::placeEmpty() {
    empty_->adjustSize();
    const QSize size = empty_->sizeHint();
    empty_->setGeometry((listPanel_->width() - size.width()) / 2, (listPanel_->height() - size.height()) / 2,
                        size.width(), size.height());
    empty_->raise();
}

// Finds the focused group by a linear pass over the model's groups. An id that is not among them
// counts as no focus, and the placeholder comes back.
void DuplicatesScreen::refreshInspector() {
    const DuplicateGroup* focused = nullptr;
    if (model_.focusedID())
        for (const DuplicateGroup& group : model_.groups())
            if (group.id == *model_.focusedID()) {
                focused = &group;
                break;
            }
    if (!focused) {
        // deleteLater leaves the deletion to the event loop, so this can run from within a signal
        // the inspector's own actions set off.
        if (inspector_) inspector_->deleteLater();
        inspector_ = nullptr;
        placeholderPanel_->show();
        return;
    }
    // A new group gets a new inspector, scrolled to its top; the same group its new copies.
    if (inspector_ && inspector_->group().id == focused->id) {
        inspector_->setGroup(*focused);
        return;
    }
    // The crossfade plays only when going from the placeholder to a first inspector, not when
    // switching between groups.
    const bool fades = isVisible() && rightColumn_->isVisible() && !inspector_;
    if (fades) new FadingSnapshot(rightColumn_, rightColumn_->grab(), filterSpring);
    placeholderPanel_->hide();
    if (inspector_) inspector_->deleteLater();
    inspector_ = new DuplicateInspector(model_, *focused, theme_, rightColumn_);
    rightLayout_->addWidget(inspector_);
}

// The bar shows while any copy is checked, and it animates only when the screen is visible. While
// the spring moves, onFrame sets the list's room; otherwise it is set here directly to all or
// nothing.
void DuplicatesScreen::refreshActionBar() {
    const bool shows = !model_.checked().empty();
    actionBarPresence_->setShown(shows, isVisible());
    placeActionBar();
    if (!actionBarPresence_->isMoving()) list_->setBottomRoom(shows ? actionBarRoom : 0);
}

void DuplicatesScreen::placeActionBar() { actionBar_->place(actionBarPresence_->value()); }

// Hero and results both fill the whole screen, stacked; ToolPages decides which one shows. The bar
// and the empty line are then placed again.
void DuplicatesScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    hero_->setGeometry(rect());
    results_->setGeometry(rect());
    placeActionBar();
    placeEmpty();
}

// The same placement also runs when the screen is shown.
void DuplicatesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    hero_->setGeometry(rect());
    results_->setGeometry(rect());
    placeActionBar();
    placeEmpty();
}

// Both cases pass the event on unchanged; the filter only watches.
bool DuplicatesScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listPanel_ && event->type() == QEvent::Resize) placeEmpty();
    if (watched == results_ && event->type() == QEvent::Show) resultsArrived();
    return QWidget::eventFilter(watched, event);
}

// A click remembered during the arrival wins: focus goes into the search field, and the remembered
// keyboard place is dropped. Otherwise the list takes focus only if the keyboard was in the
// results before the search and no visible widget of this screen holds it now.
void DuplicatesScreen::resultsArrived() {
    QWidget* focus = QApplication::focusWidget();
    const bool focusShows = focus && isAncestorOf(focus) && focus->isVisible();
    if (searchAwaited_) {
        searchAwaited_ = false;
        keyboardWasHere_ = false;
        search_->field()->setFocus(Qt::MouseFocusReason);
        return;
    }
    if (keyboardWasHere_ && !focusShows) list_->setFocus(Qt::OtherFocusReason);
    keyboardWasHere_ = false;
}

// True in the gap between the phase leaving the hero and the results page becoming visible.
bool DuplicatesScreen::resultsArriving() const {
    return !ToolPages::showsHero(model_.phase()) && !results_->isVisible();
}

// The field's rectangle and the click are both mapped into the results page's coordinates. The
// screen takes focus itself so that keys typed before the page shows reach keyPressEvent.
void DuplicatesScreen::mousePressEvent(QMouseEvent* event) {
    // While the results come in, their picture shows but takes no clicks: a
    // click on the search field's place takes the keyboard for the field.
    if (resultsArriving() && isVisible()) {
        const QRect field(search_->mapTo(results_, QPoint(0, 0)), search_->size());
        if (field.contains(results_->mapFrom(this, event->position().toPoint()))) {
            searchAwaited_ = true;
            setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

// The flag stops re-entry. Keys the field does not take propagate back up to the screen, which
// would otherwise forward them again.
void DuplicatesScreen::keyPressEvent(QKeyEvent* event) {
    // Typed before the field could take the keyboard: the field takes it all
    // the same. What the field leaves comes back up here, and goes no further.
    if (forwardingKeys_) {
        event->accept();
        return;
    }
    // Keys are forwarded only while a click is awaiting the field and the screen still holds the
    // focus that click gave it.
    if (searchAwaited_ && hasFocus()) {
        forwardingKeys_ = true;
        QCoreApplication::sendEvent(search_->field(), event);
        forwardingKeys_ = false;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- confirmation ----------------------------------------------------------------------

ConfirmationRows::ConfirmationRows(std::vector<DuplicateRemover::Choice> choices, QScrollArea& area)
    : choices_(std::move(choices)), area_(area) {
    setObjectName(QStringLiteral("confirmationRows"));
    setAttribute(Qt::WA_TranslucentBackground);
    std::erase_if(choices_, [](const DuplicateRemover::Choice& choice) { return choice.group.files.empty(); });
    // Every row is one line beside a 30-point preview: one row, measured, gives the height of all.
    if (!choices_.empty()) {
        std::unique_ptr<QWidget> sample(makeRow(0));
        rowHeight_ = sample->sizeHint().height();
    }
    // The minimum height is that of all rows, so the scroll area scrolls instead of squeezing
    // them. The rows are rebuilt on scrolling and on viewport resizes.
    setMinimumHeight(naturalHeight());
    connect(area_.verticalScrollBar(), &QScrollBar::valueChanged, this, &ConfirmationRows::placeRows);
    area_.viewport()->installEventFilter(this);
}

// Zero rows gives just the two paddings. For example, with rowHeight_ 40, spacing 4 and padding 8,
// three rows give 16 + 120 + 8 = 144.
int ConfirmationRows::naturalHeight() const {
    const int count = this->count();
    return 2 * padding + (count > 0 ? count * rowHeight_ + (count - 1) * spacing : 0);
}

// The width of 0 leaves the width to the scroll area, which resizes this widget to fit.
QSize ConfirmationRows::sizeHint() const { return {0, naturalHeight()}; }

// Builds one parentless row. The caller either parents it or owns it. The thumbnail is the
// keeper's, the counts are chosen copies against all copies, and the figure sums the chosen
// copies' reclaimable bytes.
QWidget* ConfirmationRows::makeRow(std::size_t index) const {
    const DuplicateRemover::Choice& choice = choices_[index];
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(new FileThumbnail(choice.group.keeper().url, 30, row));
    auto* name = new MiddleElidedLabel(Fonts::system(13, QFont::DemiBold), Qt::white, 1, row);
    name->setName(decoded(choice.group.name()));
    line->addWidget(name, 1);
    QLabel* copies = label(Fonts::system(12), white(0.6), row);
    copies->setText(DuplicatesScreen::tr("%1 of %2 copies")
                        .arg(Format::count(static_cast<std::int64_t>(choice.files.size())),
                             Format::count(static_cast<std::int64_t>(choice.group.files.size()))));
    line->addWidget(copies);
    std::int64_t bytes = 0;
    for (const DuplicateFile& file : choice.files) bytes += file.reclaimable;
    auto* size = new FigureLabel(Fonts::system(13, QFont::Medium), Qt::white, row);
    size->setText(Format::bytes(bytes));
    line->addWidget(size);
    return row;
}

// Returns the built rows in index order, as the map holds them.
std::vector<QWidget*> ConfirmationRows::rows() const {
    std::vector<QWidget*> built;
    for (const auto& [index, row] : rows_) built.push_back(row);
    return built;
}

// Windowing. For example, with step 46, padding 8 and scroll value 460, begin is 452 / 46 −
// spareRows = 9 − spareRows, floored at 0. end is the row reaching the bottom edge plus one plus
// spareRows, capped at the choice count.
void ConfirmationRows::placeRows() {
    if (choices_.empty()) return;
    // The rows in view and a few on either side; before the list has its
    // size, as many as the tallest list could show.
    const int step = rowHeight_ + spacing;
    const int top = area_.verticalScrollBar()->value();
    const int bottom = top + std::max(area_.viewport()->height(), DuplicatesScreen::confirmListLimit);
    const std::size_t count = choices_.size();
    const std::size_t begin = static_cast<std::size_t>(std::max(0, (top - padding) / step - spareRows));
    const std::size_t end =
        std::min(count, static_cast<std::size_t>(std::max(0, (bottom - padding) / step + 1 + spareRows)));
    std::map<std::size_t, QWidget*> kept;
    // Rows that are still in range are kept as they are. Rows that have left the range are
    // destroyed.
    for (auto& [index, row] : rows_) {
        if (index >= begin && index < end)
            kept[index] = row;
        else
            delete row;
    }
    rows_ = std::move(kept);
    // Missing rows are built and parented here. Every row in range is positioned by its index, so
    // scrolling never shifts rows relative to the content.
    for (std::size_t i = begin; i < end; ++i) {
        QWidget*& row = rows_[i];
        if (!row) {
            row = makeRow(i);
            row->setParent(this);
        }
        row->setGeometry(0, padding + static_cast<int>(i) * step, width(), rowHeight_);
        row->show();
    }
}

void ConfirmationRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows();
}

bool ConfirmationRows::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_.viewport() && event->type() == QEvent::Resize) placeRows();
    return QWidget::eventFilter(watched, event);
}

QString DuplicatesScreen::confirmationTitle() const {
    // Every checked path is a copy of the list: the count needs no pass over it.
    return tr("Move %1 to the Trash?").arg(Format::files(static_cast<std::int64_t>(model_.checked().size())));
}

// Builds a fresh, parentless body on each call from the current choices; the card that asks for it
// takes it.
QWidget* DuplicatesScreen::confirmationBody() const {
    auto* body = new QWidget;
    body->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* list = new QScrollArea(body);
    list->setObjectName(QStringLiteral("confirmationList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setAttribute(Qt::WA_TranslucentBackground);
    list->viewport()->setAutoFillBackground(false);
    dressGlassScrollBars(*list);
    auto* rows = new ConfirmationRows(model_.choices(), *list);
    list->setWidget(rows);
    rows->setAutoFillBackground(false);
    // Up to five groups the list keeps its natural height; from six on it
    // is as tall as it may grow and its rows scroll.
    list->setFixedHeight(rows->count() < 6 ? std::min(rows->naturalHeight(), confirmListLimit) : confirmListLimit);
    column->addWidget(list);

    column->addWidget(new Notice(tr("Everything goes to the Trash, and you can undo it right after."),
                                 QStringLiteral("arrow.uturn.backward.circle.fill"), theme_.highlight, body));
    // The project warning is added only when a checked copy lies in a project or library.
    if (model_.checkedInProjects())
        column->addWidget(new Notice(
            tr("Some of these copies are inside a project: the app that opens it would no longer find them."),
            QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 204, 0), body));
    return body;
}

} // namespace brightnook

/*
 * Builds the slimming tool's screen: a hero page that starts a scan, and a results page listing
 * candidate apps. Each candidate row shows a check, an icon, the name, a saving, and a bar scaled
 * against the first candidate's saving. Above the rows sits a history of slimmed apps with Restore
 * buttons; below them come unreadable apps and a disclosure for apps left alone. An action bar
 * slides in while any app is checked and sets the model to confirming. SlimmerModel holds every
 * piece of state. Plan, history and restore-error signals rebuild the whole list, while check and
 * restoring signals only update the rows and buttons that already exist. The action bar's presence
 * value places the bar and pads the list's bottom in the same frame, so the last rows stay
 * reachable above it.
 */
#include "app/slimdown/SlimScreen.h"

#include "app/slimdown/SlimmerModel.h"
#include "app/toolkit/look/Animation.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Palette.h"
#include "app/toolkit/look/Presence.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/sound/SoundPlayer.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/CardHost.h"
#include "app/toolkit/widgets/ConfirmCard.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/GlassScrollBar.h"
#include "app/toolkit/widgets/HeroScreen.h"
#include "app/toolkit/widgets/Notice.h"
#include "app/toolkit/widgets/SymbolView.h"
#include "app/toolkit/widgets/ToolPages.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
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

// The action bar's slide uses the first spring, and the disclosure arrow's turn uses the second.
constexpr Spring actionBarSpring{0.4, 0.8};
constexpr Spring disclosureSpring{0.22, 1.0};

// A fixed square of side px, filled by Icons::show from path at that size and opacity.
QLabel* iconLabel(const std::string& path, int side, QWidget* parent, double opacity = 1) {
    auto* icon = new QLabel(parent);
    icon->setFixedSize(side, side);
    Icons::show(icon, path, side, opacity);
    return icon;
}

// The 10 px sides line the title up with the rows, whose layouts are also inset by 10 px.
QLabel* sectionTitle(const QString& text, QWidget* parent) {
    QLabel* title = label(Fonts::system(12, QFont::DemiBold), white(0.6), parent);
    title->setText(text);
    title->setContentsMargins(10, 8, 10, 0);
    return title;
}

// A line of text after a symbol, in one colour. The symbol stands beside the
// text's first line, however many lines the text takes.
QWidget* symbolLine(const QString& symbol, const QString& text, const QFont& font, const QColor& colour,
                    QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The mark is as wide as the font's pixel size and as tall as one text line. Its top inset is
    // half the difference between the two, which centres the symbol on the first line. For a 13 px
    // font with a 16 px line, (16 − 13) / 2 = 1.5.
    auto* mark = new SymbolView(symbol, colour, font.pixelSize(), line);
    const int firstLine = QFontMetrics(font).height();
    mark->setFixedSize(font.pixelSize(), firstLine);
    mark->setTopInset((firstLine - font.pixelSize()) / 2.0);
    row->addWidget(mark, 0, Qt::AlignTop);
    // Stretch 1 gives the text all the width the symbol leaves, so long text wraps instead of
    // widening the line.
    auto* words = new RunningTextLabel(font, colour, line);
    words->setText(text);
    row->addWidget(words, 1);
    return line;
}

// A widget laid beside text that is shorter than itself: the line keeps the
// text's height, and the widget, at its own size, is centred on the line
// and reaches beyond it above and below.
class CentredOnLine final : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;
    // All three sizes report height 0 and the item never expands. The name alone therefore sets
    // the line's height, while the widget's width still takes its place in the row.
    QSize sizeHint() const override { return {QWidgetItem::sizeHint().width(), 0}; }
    QSize minimumSize() const override { return {QWidgetItem::minimumSize().width(), 0}; }
    QSize maximumSize() const override { return {QWidgetItem::maximumSize().width(), 0}; }
    Qt::Orientations expandingDirections() const override { return {}; }
    // The widget keeps its hinted height and is centred on the line's middle row. If the line runs
    // from y 0 with height 17, center().y() is 8. A 20 px tag then starts at 8 + 1 − 21/2 = −1 and
    // ends at 18. Its width is cut to the line's width.
    void setGeometry(const QRect& line) override {
        const QSize size = widget()->sizeHint();
        widget()->setGeometry(line.x(), line.center().y() + 1 - (size.height() + 1) / 2,
                              std::min(size.width(), line.width()), size.height());
    }
};

} // namespace

// --- the savings bar and the row ------------------------------------------------

class SlimRow::Bar final : public QWidget {
public:
    // The height is fixed at 4 px and the width comes from the layout. Only the part up to the
    // row's barWidth() is painted, as a capsule shading from the theme's accent to its highlight.
    // The rest of the strip stays empty.
    Bar(SlimRow* row) : QWidget(row), row_(row) { setFixedHeight(4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar(0, 0, row_->barWidth(), height());
        QLinearGradient gradient(bar.topLeft(), bar.bottomRight());
        gradient.setColorAt(0, row_->theme_.accent);
        gradient.setColorAt(1, row_->theme_.highlight);
        painter.fillPath(Surfaces::capsule(bar), gradient);
    }

private:
    SlimRow* row_;
};

// Takes largest from the screen so that every row's bar uses the same scale. From left to right,
// the row holds the 22 px check, the 38 px icon, a column with the name above the bar, and the
// saving.
SlimRow::SlimRow(const SlimPlan& plan, bool isChecked, std::int64_t largest, const Theme& theme, QWidget* parent)
    : FocusableRow(parent), plan_(plan), largest_(largest), theme_(theme), checked_(isChecked) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(11);
    check_ = new CheckCircle(isChecked, theme, 22, this);
    row->addWidget(check_, 0, Qt::AlignVCenter);
    row->addWidget(iconLabel(plan.app.url, 38, this), 0, Qt::AlignVCenter);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(3);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    name_ = new ElidedLabel(Fonts::system(14, QFont::DemiBold), Qt::white, this);
    name_->setText(QString::fromStdString(plan.app.name));
    nameLine->addWidget(name_, 1);
    if (plan.hostsPlugins) {
        // Beside the name, without moving it or the bar below.
        host_ = new Tag(tr("Hosts plug-ins"), Palette::warning(), this);
        nameLine->addItem(new CentredOnLine(host_));
    }
    middle->addLayout(nameLine);
    bar_ = new Bar(this);
    middle->addWidget(bar_);
    row->addLayout(middle, 1);
    row->addSpacing(8);
    saving_ = new FigureLabel(Fonts::system(13, QFont::DemiBold), Qt::white, this);
    saving_->setText(Format::bytes(plan.estimatedSavings()));
    row->addWidget(saving_, 0, Qt::AlignVCenter);

    // The description follows the check state; setChecked keeps it in step afterwards.
    setAccessibleName(QString::fromStdString(plan.app.name));
    setAccessibleDescription(checked_ ? tr("Selected") : tr("Not selected"));
}

QWidget& SlimRow::savingsBar() const { return *bar_; }

// Scales the width by saving over largest, with a 5 px floor, and treats largest below 1 as 1.
// With 300 px available, a 50 MB saving against a 200 MB largest gives 75 px. A zero saving gives
// 5 px.
double SlimRow::barWidth(double available, std::int64_t saving, std::int64_t largest) {
    return std::max(5.0,
                    available * static_cast<double>(saving) / static_cast<double>(std::max<std::int64_t>(largest, 1)));
}

double SlimRow::barWidth() const {
    // Capped at the bar's own width. A saving above largest, or a bar narrower than the 5 px
    // floor, would otherwise paint past the bar.
    return std::min<double>(barWidth(bar_->width(), plan_.estimatedSavings(), largest_), bar_->width());
}

// Returns early when the state is unchanged. refreshChecks calls this for every row, so only rows
// whose state changed reach the check circle.
void SlimRow::setChecked(bool checked) {
    if (checked_ == checked) return;
    checked_ = checked;
    check_->setOn(checked);
    setAccessibleDescription(checked_ ? tr("Selected") : tr("Not selected"));
}

// The hover shade and the focus ring share the same outline, inset by 1 px with radius 12.
void SlimRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isHovered()) painter.fillPath(Surfaces::continuousRect(area, 12), white(0.06));
    if (hasFocus() && focusByKeyboard_) {
        // The keyboard's place (never where a click left the focus): a ring
        // in the palette's accent.
        painter.setPen(QPen(theme_.accent, 2));
        painter.drawPath(Surfaces::continuousRect(area, 12));
    }
}

void SlimRow::focusInEvent(QFocusEvent* event) {
    // The window keeps the mark of a keyboard change once set, so the row
    // keeps its own: how the focus came, unless it only came back with the
    // window or after a popup.
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            focusByKeyboard_ = true;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            break;
        // A click or any other reason clears the mark, so focus taken by the mouse shows no ring.
        default:
            focusByKeyboard_ = false;
    }
    FocusableRow::focusInEvent(event);
}

// A left press never changes the check itself. It asks the owner through onToggle, and the circle
// changes only when refreshChecks answers the model's signal. Other buttons get QWidget's default
// handling.
void SlimRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (onToggle) onToggle();
}

void SlimRow::keyPressEvent(QKeyEvent* event) {
    // Space without modifiers toggles like a click. Up and Down move focus to the next or previous
    // widget in the tab chain, which refreshList sets to list order.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (onToggle) onToggle();
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- the disclosure ----------------------------------------------------------------

class DisclosureButton::Turn final : public QObject {
public:
    // Holds the arrow's angle and the frame timer as a child of the button. Each frame repaints
    // the button and returns whether the angle is still moving.
    explicit Turn(DisclosureButton* button)
        : QObject(button), frames_([button, this] {
              button->update();
              return angle_.isAnimating(animationNow());
          }) {}
    AnimatedValue angle_{0};
    FrameTimer frames_;
};

DisclosureButton::DisclosureButton(QWidget* parent) : QAbstractButton(parent), turn_(new Turn(this)) {
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::system(12, QFont::Medium));
    // Tab reaches it; a click opens it without leaving a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
}

// open_ changes at once. The angle either glides to 90 (open) or 0 with the disclosure spring, or
// jumps there when animated is false.
void DisclosureButton::setOpen(bool open, bool animated) {
    open_ = open;
    if (animated) {
        turn_->angle_.animate(open ? 90 : 0, disclosureSpring, animationNow());
        turn_->frames_.start();
    } else {
        turn_->angle_.set(open ? 90 : 0);
    }
    update();
}

double DisclosureButton::angle() const { return turn_->angle_.value(animationNow()); }

// Width is a 10 px margin, the 12 px arrow slot, a 6 px gap, the text, and a 10 px margin. Height
// is the text line with 10 px above and below.
QSize DisclosureButton::sizeHint() const {
    return {10 + 12 + 6 + fontMetrics().horizontalAdvance(text()) + 10, 10 + fontMetrics().height() + 10};
}

void DisclosureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = white(0.65);
    // The arrow turns around the middle of its 12 px slot, at x = 10 + 6. The chevron points right
    // at angle 0 and down at 90.
    const QPointF centre(10 + 6, height() / 2.0);
    painter.save();
    painter.translate(centre);
    painter.rotate(angle());
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(-2, -4), QPointF(2, 0), QPointF(-2, 4)}));
    painter.restore();
    painter.setPen(colour);
    painter.setFont(font());
    // The text starts at x 28, the same offsets that sizeHint counts.
    painter.drawText(QRectF(10 + 12 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // Focus comes only by Tab here, so the ring is drawn whenever the button has focus.
    if (hasFocus()) {
        painter.setPen(QPen(colour, 1.5));
        painter.drawPath(Surfaces::continuousRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8));
    }
}

// --- the action bar ------------------------------------------------------------------

SlimActionBar::SlimActionBar(SlimmerModel& model, const Theme& theme, QWidget* parent)
    : CapsuleBar(tr("Remove Intel code"), theme, 18, parent), model_(model) {
    // The bar does not confirm anything itself. It sets the model to confirming, and the screen's
    // confirmation responds from there.
    connect(&button(), &QAbstractButton::clicked, this, [this] { model_.setIsConfirming(true); });
    connect(&model_, &SlimmerModel::checkedAppsChanged, this, &SlimActionBar::refresh);
    connect(&model_, &SlimmerModel::plansChanged, this, &SlimActionBar::refresh);
    refresh();
}

// Counts the checked plans and adds up their estimated savings. For instance, two checked apps
// saving 120 MB and 80 MB yield a count of 2 and 200 MB.
void SlimActionBar::refresh() {
    const std::vector<SlimPlan> checked = model_.checkedPlans();
    std::int64_t gain = 0;
    for (const SlimPlan& plan : checked) gain += plan.estimatedSavings();
    setTexts(Format::apps(static_cast<std::int64_t>(checked.size())), tr("About %1 to gain").arg(Format::bytes(gain)));
}

// --- the screen ------------------------------------------------------------------------

SlimScreen::SlimScreen(SlimmerModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    // The title and body are passed as callbacks rather than fixed text, so refresh() after a
    // change of checks builds them from the current selection. Confirming calls clean() on the
    // model.
    confirmation_ = new Confirmation(model_, *this, tr("Remove Intel code"), theme_,
                                     {[this] { return confirmationTitle(); }, [this] { return confirmationBody(); }},
                                     [this] { model_.clean(); });
    setAttribute(Qt::WA_TranslucentBackground);
    hero_ = new HeroScreen(
        model_.app(), tr("Apple silicon only"),
        tr("Universal apps carry a second copy of themselves for Intel Macs. Take it out: same apps, less space."),
        tr("Scan"), theme_, this);
    connect(hero_, &HeroScreen::actionTriggered, this, [this] { model_.startScan(); });
    // The results page has to exist before ToolPages, which is handed both pages.
    results_ = makeResults();
    pages_ = new ToolPages(*this, model_, *hero_, *results_);

    // The bar is a child of the results page. Its presence starts hidden without animation. Each
    // frame of the slide places the bar and resets the list's bottom padding together.
    actionBar_ = new SlimActionBar(model_, theme_, results_);
    actionBarPresence_ = new Presence(actionBar_, actionBarSpring);
    actionBarPresence_->onFrame = [this](double) {
        placeActionBar();
        placeListContent();
    };
    actionBarPresence_->setShown(false, false);

    // A change of plans rebuilds the header and the whole list. A change of checks, further down,
    // only updates the rows already built.
    connect(&model_, &SlimmerModel::plansChanged, this, [this] {
        refreshHeader();
        refreshList();
    });
    connect(&model_, &SlimmerModel::historyChanged, this, &SlimScreen::refreshList);
    connect(&model_, &SlimmerModel::restoreErrorChanged, this, &SlimScreen::refreshList);
    connect(&model_, &SlimmerModel::restoringIDChanged, this, &SlimScreen::refreshRestoring);
    connect(&model_, &SlimmerModel::checkedAppsChanged, this, [this] {
        refreshHeader();
        refreshChecks();
        refreshActionBar();
        confirmation_->refresh();
    });
    // Phase changes are followed with animation. The initial call at the end of the constructor
    // passes false, so the first page simply appears.
    connect(&model_, &ToolModel::phaseChanged, this, [this] { pages_->followPhase(true); });
    connect(&model_, &SlimmerModel::scanningChanged, pages_, &ToolPages::followScan);

    // These calls bring the screen in line with whatever state the model already has.
    refreshHeader();
    refreshList();
    refreshActionBar();
    pages_->followPhase(false);
}

QWidget* SlimScreen::makeResults() {
    auto* page = new QWidget(this);
    page->setAttribute(Qt::WA_TranslucentBackground);
    auto* results = new QVBoxLayout(page);
    // The 38 px top margin leaves the window's top strip clear of the header.
    results->setContentsMargins(16, 38, 16, 16);
    results->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    QLabel* title = label(Fonts::rounded(25, QFont::Bold), Qt::white, page);
    title->setText(tr("Universal apps"));
    summary_ = label(Fonts::system(12), white(0.65), page);
    titles->addWidget(title);
    titles->addWidget(summary_);
    header->addLayout(titles);
    header->addStretch(1);
    select_ = new CapsuleButton(tr("Select all"), SecondaryButtonStyle{}, page);
    select_->setToolTip(tr("Apps that host plug-ins are never selected for you."));
    // With anything checked, the button clears every check and plays the deselect sound. Otherwise
    // it asks the model to select all.
    connect(select_, &QAbstractButton::clicked, this, [this] {
        if (!model_.checkedApps().empty()) {
            model_.setCheckedApps({});
            model_.app().sounds().play(SoundPlayer::Effect::deselect, 1, 1);
        } else {
            model_.selectAll();
        }
    });
    header->addWidget(select_, 0, Qt::AlignVCenter);
    rescan_ = new HeaderButton(QStringLiteral("arrow.clockwise"), tr("Scan again"), page);
    connect(rescan_, &QAbstractButton::clicked, this, [this] { model_.startScan(); });
    header->addWidget(rescan_, 0, Qt::AlignVCenter);
    results->addLayout(header);

    // The list sits in a panel with radius 22. Its scroll area has no frame, no horizontal
    // scrolling and a transparent viewport, so the panel shows through. The viewport's resizes are
    // caught in eventFilter.
    auto* listPanel = new PanelWidget(22, page);
    auto* panelLayout = new QVBoxLayout(listPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(listPanel);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content then follows the viewport's width, so rows elide instead of scrolling sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    dressGlassScrollBars(*scroll_);
    scroll_->viewport()->installEventFilter(this);
    panelLayout->addWidget(scroll_);
    results->addWidget(listPanel, 1);
    return page;
}

QString SlimScreen::unreadAppsLine(const std::vector<std::string>& bundles) {
    // Paths stay whole; the line they stand in breaks one wider than the
    // panel after its separators.
    QStringList shown;
    for (const std::string& bundle : bundles) shown << Format::unbroken(Format::path(bundle));
    // One bundle gets the singular sentence with its path. Several get their count and the listed
    // paths.
    const QString what = bundles.size() == 1
        ? tr("Found an app but could not read it: %1.").arg(shown.front())
        : tr("Found %1 apps but could not read them: %2.")
              .arg(Format::count(static_cast<std::int64_t>(bundles.size())), Format::listed(shown));
    return what + QLatin1Char(' ') +
        tr("An app is read through its Contents/Info.plist, which has to name the app's identifier and be at "
           "most 1 MiB.");
}

// With no candidates, the checks run in order: nothing found, then nothing readable, then all
// slim. Otherwise the line gives the total estimated saving and the number of candidate apps.
QString SlimScreen::summary() const {
    const std::vector<SlimPlan> candidates = model_.candidates();
    if (candidates.empty()) {
        // "All slim already" speaks of apps the scan could look into.
        if (!model_.scanFoundApps()) return tr("No apps found");
        if (!model_.scanReadApps()) return tr("No app could be read");
        return tr("All slim already");
    }
    std::int64_t total = 0;
    for (const SlimPlan& plan : candidates) total += plan.estimatedSavings();
    return tr("%1 of Intel code in %2")
        .arg(Format::bytes(total), Format::apps(static_cast<std::int64_t>(candidates.size())));
}

void SlimScreen::refreshHeader() {
    summary_->setText(summary());
    // Select all is hidden when there is nothing to select. Its text switches to Select none as
    // soon as any app is checked.
    select_->setVisible(!model_.candidates().empty());
    select_->setText(model_.checkedApps().empty() ? tr("Select all") : tr("Select none"));
    select_->updateGeometry();
}

QList<SlimRow*> SlimScreen::rows() const { return rows_; }
QList<CapsuleButton*> SlimScreen::restoreButtons() const { return restoreButtons_; }

// 6 px plus the presence value times actionBarRoom, with a negative value counted as 0. Halfway
// through the slide, a value of 0.5 adds half of actionBarRoom.
int SlimScreen::listBottomPadding() const {
    return 6 + static_cast<int>(std::lround(std::max(0.0, actionBarPresence_->value()) * actionBarRoom));
}

void SlimScreen::refreshList() {
    // The list is rebuilt as a whole: it changes with a scan, a slimming or
    // a restore, never while the user moves through it.
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(2);
    // Every pointer into the old list is dropped, because that content is about to go. Only the
    // sections rebuilt below set them again.
    rows_.clear();
    restoreButtons_.clear();
    restoreError_ = nullptr;
    empty_ = nullptr;
    unread_ = nullptr;
    disclosure_ = nullptr;
    excludedBox_ = nullptr;
    excludedRows_.clear();

    // The history section appears for past slimmings, or for a restore error even with no history.
    if (!model_.history().empty() || model_.restoreError()) layout->addWidget(makeHistorySection(content));
    const std::vector<SlimPlan> candidates = model_.candidates();
    if (candidates.empty()) {
        // A scan that found no app at all says where it looked; one that
        // found apps but could read none of them names them.
        QString symbol = QStringLiteral("sparkles");
        QString text = tr("No app has Intel code left to remove.");
        if (!model_.scanFoundApps()) {
            symbol = QStringLiteral("magnifyingglass");
            text = Format::noAppsFound(model_.app().paths().applicationRoots);
        } else if (!model_.scanReadApps()) {
            symbol = QStringLiteral("exclamationmark.triangle.fill");
            text = unreadAppsLine(model_.unreadApps());
        }
        auto* line = symbolLine(symbol, text, Fonts::system(13), white(0.75), content);
        line->setContentsMargins(18, 18, 18, 18);
        // empty_ and unread_ keep the line's first QLabel child.
        empty_ = line->findChild<QLabel*>();
        // When the empty state is itself the unread-apps line, unread_ points at it, so the block
        // below does not add that line a second time.
        if (model_.scanFoundApps() && !model_.scanReadApps()) unread_ = empty_;
        layout->addWidget(line);
    }
    // The first candidate's saving scales every bar; with no candidates, the value is 1.
    const std::int64_t largest = candidates.empty() ? 1 : candidates.front().estimatedSavings();
    for (const SlimPlan& plan : candidates) {
        auto* row = new SlimRow(plan, model_.isChecked(plan.id()), largest, theme_, content);
        // The row keeps only the id and looks up the model's current plan at click time. If no
        // candidate has that id any more, the click does nothing.
        row->onToggle = [this, id = plan.id()] {
            for (const SlimPlan& p : model_.candidates())
                if (p.id() == id) return model_.toggle(p);
        };
        rows_ << row;
        layout->addWidget(row);
    }
    // Apps the scan found but could not read are named whenever there are
    // any: an app that could be read says nothing of one that could not.
    if (!unread_ && !model_.unreadApps().empty()) {
        auto* line = symbolLine(QStringLiteral("exclamationmark.triangle.fill"), unreadAppsLine(model_.unreadApps()),
                                Fonts::system(13), white(0.75), content);
        // There is no top gap after the empty line, and a 12 px gap after rows.
        line->setContentsMargins(18, candidates.empty() ? 0 : 12, 18, 18);
        unread_ = line->findChild<QLabel*>();
        layout->addWidget(line);
    }
    if (!model_.excluded().empty()) layout->addWidget(makeExcludedSection(content));
    layout->addStretch(1);

    // The old content is taken out before the new one goes in. It is deleted with deleteLater,
    // which waits for the event loop, so old widgets whose handlers may have led here are not
    // destroyed while those handlers run.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(content);
    // setWidget turns the fill on, and a filled widget counts as opaque:
    // Qt would then leave the panel's shade and the aurora out beneath it
    // whenever part of the window is repainted (a lighter patch around the
    // action bar).
    content->setAutoFillBackground(false);
    listContent_ = content;
    listLayout_ = layout;
    // Sets the new layout's margins straight away, for the current scroll bar and action bar.
    placeListContent();
    if (old) old->deleteLater();
    // Tab goes from one candidate to the next, in list order.
    for (int i = 1; i < rows_.size(); ++i) QWidget::setTabOrder(rows_[i - 1], rows_[i]);
}

QWidget* SlimScreen::makeHistorySection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(sectionTitle(tr("Slimmed apps"), section));
    for (const SlimRecord& record : model_.history()) {
        auto* row = new QWidget(section);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 4, 10, 4);
        line->setSpacing(11);
        line->addWidget(iconLabel(record.appURL, 30, row), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(Fonts::system(13, QFont::DemiBold), Qt::white, row);
        name->setText(QString::fromStdString(record.appName));
        texts->addWidget(name);
        QLabel* saved = label(Fonts::system(11), white(0.55), row);
        // record.date counts seconds since the epoch, so it is scaled by 1000 for the milliseconds
        // QDateTime takes.
        const QDate date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(record.date * 1000)).date();
        saved->setText(tr("%1 saved · %2").arg(Format::bytes(record.savedBytes), Format::mediumDate(date)));
        texts->addWidget(saved);
        line->addLayout(texts, 1);
        auto* restore = new CapsuleButton(tr("Restore"), SecondaryButtonStyle{}, row);
        // Every Restore button is disabled while any restore runs; refreshRestoring keeps them in
        // step without a rebuild. The lambda keeps its own copy of the record.
        restore->setEnabled(!model_.restoringID());
        connect(restore, &QAbstractButton::clicked, this, [this, record] { model_.restore(record); });
        line->addWidget(restore, 0, Qt::AlignVCenter);
        restoreButtons_ << restore;
        column->addWidget(row);
    }
    // The model's restore error appears under the history in the warning colour.
    if (model_.restoreError()) {
        auto* error = symbolLine(QStringLiteral("exclamationmark.triangle.fill"), *model_.restoreError(),
                                 Fonts::system(12), Palette::warning(), section);
        error->setContentsMargins(10, 0, 10, 0);
        restoreError_ = error->findChild<QLabel*>();
        column->addWidget(error);
    }
    QLabel* note = label(Fonts::system(11), white(0.55), section);
    note->setText(tr("If an app misbehaves, restore it: the original stays in the Trash until you empty it."));
    note->setWordWrap(true);
    note->setContentsMargins(10, 0, 10, 8);
    column->addWidget(note);
    return section;
}

QWidget* SlimScreen::makeExcludedSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    disclosure_ = new DisclosureButton(section);
    // The title counts the excluded apps. The open state starts from showsExcluded_ without
    // animation, since the button is new.
    disclosure_->setText(tr("Left alone: %1").arg(Format::count(static_cast<std::int64_t>(model_.excluded().size()))));
    disclosure_->setOpen(showsExcluded_, false);
    connect(disclosure_, &QAbstractButton::clicked, this, [this] { setShowsExcluded(!showsExcluded_); });
    column->addWidget(disclosure_, 0, Qt::AlignLeft);
    excludedBox_ = new QWidget(section);
    auto* rows = new QVBoxLayout(excludedBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    column->addWidget(excludedBox_);
    fillExcluded();
    return section;
}

// Returns early when no left-alone section exists. Otherwise it discards the old rows and hides
// the box when closed. Rows are built only while the section is open. Each excluded plan's blocker
// is read for its explanation, so every excluded plan is expected to carry one.
void SlimScreen::fillExcluded() {
    if (!excludedBox_) return;
    for (QWidget* row : excludedRows_) row->deleteLater();
    excludedRows_.clear();
    excludedBox_->setVisible(showsExcluded_);
    if (!showsExcluded_) return;
    for (const SlimPlan& plan : model_.excluded()) {
        auto* row = new QWidget(excludedBox_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 3, 12, 3);
        line->setSpacing(11);
        line->addWidget(iconLabel(plan.app.url, 26, row, 0.7), 0, Qt::AlignVCenter);
        auto* name = new ElidedLabel(Fonts::system(12, QFont::Medium), Qt::white, row);
        name->setText(QString::fromStdString(plan.app.name));
        line->addWidget(name, 0);
        line->addSpacing(10);
        auto* reason = new ElidedLabel(Fonts::system(11), white(0.55), row);
        reason->setText(QString::fromStdString(explanation(*plan.blocker)));
        reason->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(reason, 1);
        excludedBox_->layout()->addWidget(row);
        excludedRows_ << row;
    }
}

void SlimScreen::setShowsExcluded(bool shows) {
    showsExcluded_ = shows;
    // The arrow turns with animation only while the screen is visible; otherwise it jumps.
    if (disclosure_) disclosure_->setOpen(shows, isVisible());
    fillExcluded();
}

void SlimScreen::refreshChecks() {
    for (SlimRow* row : rows_) row->setChecked(model_.isChecked(row->plan().id()));
}

void SlimScreen::refreshRestoring() {
    for (CapsuleButton* button : restoreButtons_) button->setEnabled(!model_.restoringID());
}

bool SlimScreen::showsActionBar() const { return actionBarPresence_->isShown(); }

void SlimScreen::refreshActionBar() {
    // Shown exactly while some app is checked, and animated only when the screen is visible.
    // Placing the bar at once makes a jump take effect without waiting for a frame.
    actionBarPresence_->setShown(!model_.checkedApps().empty(), isVisible());
    placeActionBar();
    placeListContent();
}

void SlimScreen::placeListContent() {
    if (!listLayout_) return;
    // The scroll bar's room stays empty while the bar is hidden, so the rows
    // keep their place and their width when it comes (the room for the
    // action bar may bring it).
    const int barShown = scroll_->width() - scroll_->viewport()->width();
    const int barRoom = std::max(0, scroll_->verticalScrollBar()->sizeHint().width() - barShown);
    const QMargins margins(6, 6, 6 + barRoom, listBottomPadding());
    // Margins are set only when they differ, since each change lays the content out again and can
    // resize the viewport this filter watches.
    if (listLayout_->contentsMargins() != margins) listLayout_->setContentsMargins(margins);
}

bool SlimScreen::eventFilter(QObject* watched, QEvent* event) {
    // The viewport narrows as the scroll bar comes and widens as it goes.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) placeListContent();
    return QWidget::eventFilter(watched, event);
}

void SlimScreen::placeActionBar() { actionBar_->place(actionBarPresence_->value()); }

// Both pages fill the screen, and one of them is shown at a time through ToolPages. The action bar
// is placed again for the new size.
void SlimScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    hero_->setGeometry(rect());
    results_->setGeometry(rect());
    placeActionBar();
}

// The size may have changed while the screen was hidden, so the pages and the bar are placed
// again.
void SlimScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    hero_->setGeometry(rect());
    results_->setGeometry(rect());
    placeActionBar();
}

void SlimScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The left-alone section starts closed each time the screen comes back.
    if (!event->spontaneous() && showsExcluded_) setShowsExcluded(false);
}

// --- confirmation --------------------------------------------------------------------

QString SlimScreen::confirmationTitle() const {
    // The count comes from the checked plans, which are read each time the confirmation asks.
    return tr("Remove the Intel code from %1?")
        .arg(Format::apps(static_cast<std::int64_t>(model_.checkedPlans().size())));
}

// Builds a new column on every call, without a parent, and returns it to the caller. The plug-in
// warning is added only when checked apps host plug-ins. Its object name lets it be found by name.
QWidget* SlimScreen::confirmationBody() const {
    auto* body = new NoticeColumn;
    body->addNotice(tr("Each app is slimmed on a copy, and takes its new place only if its signature is still valid."),
                    QStringLiteral("checkmark.seal.fill"), theme_.accent);
    body->addNotice(tr("The originals go to the Trash, and you can restore them from this screen until you empty it."),
                    QStringLiteral("arrow.uturn.backward.circle.fill"), theme_.highlight);
    body->addNotice(tr("Their next update will bring the Intel code back. Apps that are open will be asked to quit."),
                    QStringLiteral("arrow.down.circle.fill"), Qt::white);
    const std::vector<SlimPlan> hosts = model_.checkedHosts();
    if (!hosts.empty()) {
        QStringList names;
        for (const SlimPlan& plan : hosts) names << QString::fromStdString(plan.app.name);
        Notice* notice = body->addNotice(tr("These can load plug-ins: %1. Without Intel code they cannot start through "
                                            "Rosetta any more, so Intel-only plug-ins will stop working in them.")
                                             .arg(Format::listed(names)),
                                         QStringLiteral("exclamationmark.triangle.fill"), Palette::warning());
        notice->setObjectName(QStringLiteral("pluginHostNotice"));
    }
    return body;
}

} // namespace brightnook

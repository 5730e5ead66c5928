#include "app/uninstaller/UninstallerScreen.h"

#include "app/shell/look/Fonts.h"
#include "app/shell/look/Surfaces.h"
#include "app/shell/model/AppModel.h"
#include "app/shell/model/Format.h"
#include "app/shell/sound/SoundPlayer.h"
#include "app/shell/widgets/Controls.h"
#include "app/uninstaller/ActionBar.h"
#include "app/uninstaller/AppRow.h"
#include "app/uninstaller/InspectorView.h"
#include "app/uninstaller/UninstallerModel.h"
#include "core/foundation/SystemPaths.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace brightnook {
namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

QLabel* label(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

constexpr int chipHeight = 26;
constexpr int chipPadding = 11;

} // namespace

// --- filter chips --------------------------------------------------------------

FilterChip::FilterChip(AppFilter filter, QWidget* parent) : QAbstractButton(parent), filter_(filter) {
    setCursor(Qt::PointingHandCursor);
    setText(AppListing::label(filter));
    setFixedHeight(chipHeight);
}

void FilterChip::setCount(int count) {
    if (count_ == count) return;
    count_ = count;
    updateGeometry();
    update();
}

void FilterChip::setCurrent(bool current) {
    if (current_ == current) return;
    current_ = current;
    update();
}

QSize FilterChip::sizeHint() const {
    const QFontMetrics metrics(Fonts::system(12, QFont::Medium));
    const int width = metrics.horizontalAdvance(text()) + 5 + metrics.horizontalAdvance(QString::number(count_));
    return {width + 2 * chipPadding, chipHeight};
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Surfaces::capsule(QRectF(rect())), white(current_ ? 0.2 : 0.07));
    painter.setFont(Fonts::system(12, QFont::Medium));
    const QRect inner = rect().adjusted(chipPadding, 0, -chipPadding, 0);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.setPen(white(0.55));
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, QString::number(count_));
}

bool FilterChip::hitButton(const QPoint& pos) const { return Surfaces::capsule(QRectF(rect())).contains(pos); }

// --- the screen ----------------------------------------------------------------

UninstallerScreen::UninstallerScreen(UninstallerModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* results = new QVBoxLayout(this);
    results->setContentsMargins(16, 38, 16, 16);
    results->setSpacing(12);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(14);
    results->addLayout(columns, 1);

    // Left column: header, chips, list.
    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    QLabel* title = label(Fonts::rounded(25, QFont::Bold), Qt::white, this);
    title->setText(tr("Your apps"));
    summary_ = label(Fonts::system(12), white(0.65), this);
    titles->addWidget(title);
    titles->addWidget(summary_);
    header->addLayout(titles);
    header->addStretch(1);
    search_ = new SearchCapsule(this);
    header->addWidget(search_, 0, Qt::AlignVCenter);
    sortButton_ = new HeaderButton(QStringLiteral("arrow.up.arrow.down"), tr("Sort by"), this);
    sortMenu_ = new QMenu(this);
    sortMenu_->addSection(tr("Sort by"));
    auto* sorts = new QActionGroup(sortMenu_);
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
    rescan_ = new HeaderButton(QStringLiteral("arrow.clockwise"), tr("Scan again"), this);
    connect(rescan_, &QAbstractButton::clicked, this, [this] { model_.startScan(); });
    header->addWidget(rescan_, 0, Qt::AlignVCenter);
    left->addLayout(header);

    chipRow_ = new QHBoxLayout;
    chipRow_->setSpacing(6);
    for (AppFilter filter : allAppFilters) {
        auto* chip = new FilterChip(filter, this);
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { model_.setFilter(filter); });
        chipRow_->addWidget(chip);
        chips_[filter] = chip;
    }
    chipRow_->addStretch(1);
    left->addLayout(chipRow_);

    auto* listPanel = new PanelWidget(22, this);
    auto* panelLayout = new QVBoxLayout(listPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(listPanel);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget;
    listContent_->setAttribute(Qt::WA_TranslucentBackground);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(6, 6, 6, 6);
    listLayout_->setSpacing(2);
    listLayout_->addStretch(1);
    scroll_->setWidget(listContent_);
    panelLayout->addWidget(scroll_);
    // Apps dropped onto the list are checked; nothing lights up while dragging.
    scroll_->viewport()->setAcceptDrops(true);
    scroll_->viewport()->installEventFilter(this);
    left->addWidget(listPanel, 1);
    columns->addLayout(left, 1);

    // Right column: the inspector of the focused app, or a hint.
    rightColumn_ = new QWidget(this);
    rightColumn_->setFixedWidth(inspectorWidth);
    rightLayout_ = new QVBoxLayout(rightColumn_);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    placeholderPanel_ = new PanelWidget(22, rightColumn_);
    auto* placeholderLayout = new QVBoxLayout(placeholderPanel_);
    placeholderLayout->setContentsMargins(40, 40, 40, 40);
    placeholder_ = label(Fonts::system(12), white(0.4), placeholderPanel_);
    placeholder_->setText(tr("Pick an app to see what it leaves around."));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    placeholderLayout->addWidget(placeholder_);
    rightLayout_->addWidget(placeholderPanel_);
    columns->addWidget(rightColumn_);

    actionBar_ = new ActionBar(model_, theme, this);

    connect(search_, &SearchCapsule::textChanged, this, [this](const QString& text) { model_.setSearch(text); });
    connect(&model_, &UninstallerModel::searchChanged, this, [this] {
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
    });
    connect(&model_, &UninstallerModel::focusedIDChanged, this, [this] {
        refreshMarks();
        refreshInspector();
    });
    connect(&model_, &ToolModel::phaseChanged, this, &UninstallerScreen::refreshHeader);
    connect(&model_, &UninstallerModel::scanningChanged, this, &UninstallerScreen::refreshHeader);

    refreshHeader();
    refreshChips();
    refreshList();
    refreshInspector();
    refreshActionBar();
}

QString UninstallerScreen::summary() const {
    std::int64_t total = 0;
    for (const AppReport& report : model_.reports()) total += report.totalSize();
    return Format::apps(static_cast<std::int64_t>(model_.reports().size())) + QStringLiteral(" \u00B7 ") +
        Format::bytes(total);
}

void UninstallerScreen::refreshHeader() {
    // Until the hero screen takes the welcome and scanning phases, the
    // summary line tells them.
    if (model_.phase() == Phase::scanning)
        summary_->setText(model_.scanningName().isEmpty() ? tr("Scanning…")
                                                          : tr("Scanning %1…").arg(model_.scanningName()));
    else
        summary_->setText(summary());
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

QList<AppRow*> UninstallerScreen::rows() const {
    QList<AppRow*> result;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<AppRow*>(listLayout_->itemAt(i)->widget())) result << row;
    return result;
}

void UninstallerScreen::refreshList() {
    const std::vector<AppReport> visible = model_.visibleReports();
    // Rows are kept by app: a row that stays keeps its hover state.
    std::map<std::string, AppRow*> kept;
    for (const AppReport& report : visible) {
        AppRow* row = nullptr;
        if (auto it = rows_.find(report.id()); it != rows_.end()) {
            row = it->second;
            rows_.erase(it);
            if (!(row->report() == report)) row->setReport(report);
        } else {
            row = new AppRow(report, theme_, listContent_);
            const std::string id = report.id();
            row->onCheck = [this, id] {
                if (const AppReport* r = model_.report(id)) model_.toggle(*r);
            };
            row->onFocus = [this, id] {
                if (const AppReport* r = model_.report(id)) model_.focus(*r);
            };
        }
        kept[report.id()] = row;
    }
    for (auto& [id, row] : rows_) delete row;
    rows_ = std::move(kept);
    // Lay the rows out in the visible order, the stretch last.
    while (listLayout_->count() > 0) delete listLayout_->takeAt(0);
    for (const AppReport& report : visible) listLayout_->addWidget(rows_[report.id()]);
    listLayout_->addStretch(1);
    refreshMarks();
}

void UninstallerScreen::refreshMarks() {
    for (auto& [id, row] : rows_) {
        row->setChecked(model_.isChecked(id));
        row->setFocused(model_.focusedID() == id);
    }
    // Room under the list for the action bar while it shows.
    listLayout_->setContentsMargins(6, 6, 6, 6 + (model_.checkedApps().empty() ? 0 : 80));
}

void UninstallerScreen::refreshInspector() {
    const AppReport* focused = model_.focusedReport();
    if (!focused) {
        if (inspector_) inspector_->deleteLater();
        inspector_ = nullptr;
        placeholderPanel_->show();
        return;
    }
    placeholderPanel_->hide();
    // A new app gets a new inspector with fresh state; the same app new figures.
    if (inspector_ && inspector_->report().id() == focused->id()) {
        if (!(inspector_->report() == *focused)) inspector_->setReport(*focused);
        return;
    }
    if (inspector_) inspector_->deleteLater();
    inspector_ = new InspectorView(model_, *focused, theme_, rightColumn_);
    rightLayout_->addWidget(inspector_);
}

void UninstallerScreen::refreshActionBar() {
    actionBar_->setVisible(!model_.checkedApps().empty());
    placeActionBar();
}

void UninstallerScreen::placeActionBar() {
    actionBar_->adjustSize();
    const QSize size = actionBar_->sizeHint();
    const int listCentre = (16 + width() - 16 - inspectorWidth - 14) / 2;
    // The bar's own margins hold its shadow; its capsule ends 26 above the edge.
    actionBar_->setGeometry(listCentre - size.width() / 2, height() - 16 - size.height(), size.width(), size.height());
    actionBar_->raise();
}

void UninstallerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeActionBar();
}

bool UninstallerScreen::dropApps(const QList<QUrl>& urls) {
    bool matched = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const std::string dropped = cleanPath(QFile::encodeName(url.toLocalFile()).toStdString());
        for (const AppReport& report : model_.reports()) {
            if (cleanPath(report.app.url) != dropped) continue;
            const AppReport found = report;
            model_.check(found);
            matched = true;
            break;
        }
    }
    if (matched) model_.app().sounds().play(SoundPlayer::Effect::select, 1, 1);
    return matched;
}

bool UninstallerScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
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
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brightnook

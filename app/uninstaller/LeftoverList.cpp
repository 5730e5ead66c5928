/*
 * Shows an app's leftovers in a QListView over a flat list of entries: a header for each category
 * that has items, followed by one entry per item while the group is open or still fading out.
 * setReport groups the report's leftovers by category, largest first, and gives each new group its
 * open state. rebuild then regenerates entries_. The Rows model exposes only their count and text,
 * and the Painter delegate draws them from groups_, the hover, the open state and the model's
 * choices. Opening and closing animate a per-category openness; the frame driver repaints until
 * nothing moves, and then drops rows of closed groups. Choices live in UninstallerModel, whose
 * change signal repaints the viewport.
 */
#include "app/uninstaller/LeftoverList.h"

#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/model/ShowInFileManager.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/uninstaller/UninstallerModel.h"
#include "core/foundation/SystemPaths.h"
#include "core/platform/SystemInfo.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QtMath>

#include <algorithm>

namespace brightnook {
namespace {

using TextLook::white;

int rowHeight(bool withNote) { return 3 + 16 + 13 + (withNote ? 13 : 0) + 3; }

QString categoryTitle(LeftoverCategory category) {
    // The title is translated in the "LeftoverCategory" context; the std::string copy supplies the
    // null-terminated text that c_str needs.
    return QCoreApplication::translate("LeftoverCategory", std::string(title(category)).c_str());
}

} // namespace

// The flat list as the view sees it: one row per entry, no data of its own.
class LeftoverList::Rows final : public QAbstractListModel {
public:
    explicit Rows(LeftoverList& list) : QAbstractListModel(&list), list_(list) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(list_.entries_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only display and accessible text are answered; the delegate paints everything else from
        // the list's own state.
        if (role != Qt::AccessibleTextRole && role != Qt::DisplayRole) return {};
        const Entry& entry = list_.entries_.at(static_cast<std::size_t>(index.row()));
        const Group& group = list_.groups_[entry.group];
        // A header answers its category's title, an item row the last component of its path.
        if (!entry.item) return categoryTitle(group.category);
        return QString::fromStdString(lastComponent(group.items[*entry.item].url));
    }
    // An empty begin/end pair tells the view that entries_ changed as a whole, so it asks again
    // for the row count and every row's size.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    LeftoverList& list_;
};

class LeftoverList::Painter final : public QStyledItemDelegate {
public:
    explicit Painter(LeftoverList& list) : QStyledItemDelegate(&list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const Entry& entry = list_.entries_.at(static_cast<std::size_t>(index.row()));
        // Headers are headerHeight tall. Item rows use rowHeight, which grows when note() is not
        // empty, so a row and its painted note always agree.
        if (!entry.item) return {100, headerHeight};
        return {100, rowHeight(!note(list_.groups_[entry.group].items[*entry.item]).isEmpty())};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Entry& entry = list_.entries_.at(static_cast<std::size_t>(index.row()));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (entry.item)
            paintRow(*painter, option.rect, index.row(), entry);
        else
            paintHeader(*painter, option.rect, index.row(), entry.group);
        // The ring is drawn after the content, so it sits on top of either kind of line.
        paintFocus(*painter, option.rect, index.row());
        painter->restore();
    }

private:
    // A figure in digit cells, ending at `right` and centred in `line`'s
    // height; answers its width.
    static int figure(QPainter& painter, const QFont& font, const QString& text, int right, const QRect& line) {
        // The width is rounded up so that figures ending at the same right edge line up. The
        // baseline centres the font's full height within the line.
        const int width = qCeil(DigitCells::width(font, text));
        const QFontMetricsF metrics(font);
        const qreal baseline = line.top() + (line.height() - metrics.height()) / 2 + metrics.ascent();
        DigitCells::draw(painter, font, text, QPointF(right - width, baseline));
        return width;
    }

    void paintCircle(QPainter& painter, QPoint at, bool on, bool large, double opacity) const {
        // circles_ is indexed [large][on]. The four hidden circles made in the constructor serve
        // only as stamps rendered into each line.
        CheckCircle* circle = list_.circles_[large ? 1 : 0][on ? 1 : 0];
        painter.save();
        painter.setOpacity(opacity);
        painter.translate(at);
        circle->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.restore();
    }

    void paintHeader(QPainter& painter, const QRect& rect, int row, std::size_t index) const {
        const Group& group = list_.groups_[index];
        // The header circle is on when any item is chosen. It is drawn at 60 % opacity when only
        // some are chosen, and at full opacity when all or none are.
        const GroupCheck check = list_.groupCheck(index);
        paintCircle(painter, list_.checkRect(row).topLeft(), check != GroupCheck::none, true,
                    check == GroupCheck::some ? 0.6 : 1.0);

        int x = rect.left() + checkX + headerCheck + 9;
        // In object mode the gradient's 0 to 1 coordinates span the painted symbol's own box, so
        // it runs diagonally from accent to highlight across the 12 pixel glyph.
        QLinearGradient gradient(0, 0, 1, 1);
        gradient.setCoordinateMode(QGradient::ObjectMode);
        gradient.setColorAt(0, list_.theme_.accent);
        gradient.setColorAt(1, list_.theme_.highlight);
        const std::string_view name = symbol(group.category);
        // Openness is clamped into 0 to 1 before it sets the chevron's angle.
        const double openness = std::clamp(list_.openness(group.category), 0.0, 1.0);
        Symbols::paint(painter, QRectF(x + 3, rect.center().y() - 6, 12, 12),
                       QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), gradient);
        x += 18 + 8;

        // Right to left: the chevron, the size.
        int right = rect.right() - 6;
        painter.save();
        painter.translate(right - 5, rect.center().y());
        // The chevron turns by up to 90 degrees as the group opens, following the animation.
        painter.rotate(90 * openness);
        Symbols::paint(painter, QRectF(-4.5, -4.5, 9, 9), QStringLiteral("chevron.right"), white(0.45));
        painter.restore();
        // 10 pixels for the chevron and 8 of gap before the size.
        right -= 10 + 8;
        std::int64_t total = 0;
        // The group's total is summed again on every paint, so it always matches the current
        // items.
        for (const Leftover& item : group.items) total += item.size;
        painter.setPen(white(0.85));
        const QString size = Format::bytes(total);
        const int sizeWidth = figure(painter, Fonts::system(12, QFont::Medium), size, right, rect);
        right -= sizeWidth + 4;

        painter.setFont(Fonts::system(13, QFont::Medium));
        painter.setPen(Qt::white);
        const QString title = categoryTitle(group.category);
        const QString count = Format::count(static_cast<std::int64_t>(group.items.size()));
        const int countWidth = QFontMetrics(Fonts::system(11)).horizontalAdvance(count);
        // The title is shortened so the count and an 8 pixel gap still fit. The count is measured
        // in the 11 point font it is drawn in.
        const QString shown =
            painter.fontMetrics().elidedText(title, Qt::ElideRight, std::max(0, right - x - countWidth - 8));
        painter.drawText(QRect(x, rect.top(), right - x, rect.height()), Qt::AlignVCenter, shown);
        // The count follows the title as actually shown, shortened or not.
        x += painter.fontMetrics().horizontalAdvance(shown) + 8;
        painter.setFont(Fonts::system(11));
        painter.setPen(white(0.5));
        painter.drawText(QRect(x, rect.top(), countWidth + 2, rect.height()), Qt::AlignVCenter, count);
    }

    // The keyboard's line wears a ring.
    void paintFocus(QPainter& painter, const QRect& rect, int row) const {
        // The ring is drawn only on the current row, and only while showsFocusRing allows it.
        if (!showsFocusRing(list_) || list_.currentIndex().row() != row) return;
        painter.save();
        painter.setOpacity(1);
        painter.setPen(QPen(white(0.47), 1.5));
        painter.drawPath(Surfaces::continuousRect(QRectF(rect).adjusted(1, 1, -1, -2), 7));
        painter.restore();
    }

    void paintRow(QPainter& painter, const QRect& rect, int row, const Entry& entry) const {
        const Leftover& item = list_.groups_[entry.group].items[*entry.item];
        const bool hovered = list_.hovered_ == row;
        // An item row's opacity follows its group's openness, so rows fade in while it opens and
        // fade out while it closes.
        painter.setOpacity(std::clamp(list_.openness(list_.groups_[entry.group].category), 0.0, 1.0));
        // One pixel shorter, leaving a gap between the hover backgrounds of neighbouring rows.
        const QRect inner = rect.adjusted(0, 0, 0, -1);
        if (hovered) painter.fillPath(Surfaces::continuousRect(QRectF(inner), 7), white(0.05));

        const QRect check = list_.checkRect(row);
        paintCircle(painter, check.topLeft(), list_.model_.isChosen(item, list_.report_), false, 1.0);

        int right = inner.right() - rowTrailing;
        painter.setPen(white(0.7));
        const int sizeWidth = figure(painter, Fonts::system(11), Format::bytes(item.size), right, inner);
        right -= sizeWidth + 9;
        // A hovered row shows the reveal icon left of the size, and its text then stops 9 pixels
        // before the icon. revealRect works out the same place from the same font and gaps.
        if (hovered) {
            Symbols::paint(painter, QRectF(list_.revealRect(row)), QStringLiteral("magnifyingglass.circle.fill"),
                           white(0.75));
            right = list_.revealRect(row).left() - 9;
        }

        // The text column starts 9 pixels right of the check circle.
        const int x = check.right() + 1 + 9;
        const int width = std::max(0, right - x);
        int y = inner.top() + 3;
        painter.setFont(Fonts::system(12));
        painter.setPen(Qt::white);
        painter.drawText(
            QRect(x, y, width, 16), Qt::AlignVCenter,
            painter.fontMetrics().elidedText(QString::fromStdString(lastComponent(item.url)), Qt::ElideMiddle, width));
        y += 16;
        painter.setFont(Fonts::system(10));
        painter.setPen(white(0.45));
        painter.drawText(QRect(x, y, width, 13), Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(folderText(item.url, list_.model_.app().paths().home),
                                                          Qt::ElideLeft, width));
        y += 13;
        const QString text = note(item);
        if (!text.isEmpty()) {
            painter.setFont(Fonts::system(10, QFont::Medium));
            painter.setPen(QColor::fromRgbF(1, 0.8f, 0, 0.9f));
            painter.drawText(QRect(x, y, width, 13), Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(text, Qt::ElideRight, width));
        }
    }

    LeftoverList& list_;
};

LeftoverList::LeftoverList(UninstallerModel& model, const Theme& theme, QWidget* parent)
    : QListView(parent), model_(model), theme_(theme), frames_([this] { return frame(); }) {
    // Four circles, small and large, each off and on. They are made hidden, sized to their hint
    // and only ever rendered by the delegate.
    for (int large = 0; large < 2; ++large)
        for (int on = 0; on < 2; ++on) {
            auto* circle = new CheckCircle(on == 1, theme, large ? headerCheck : rowCheck, this);
            circle->resize(circle->sizeHint());
            circle->hide();
            circles_[large][on] = circle;
        }
    rows_ = new Rows(*this);
    setModel(rows_);
    setItemDelegate(new Painter(*this));
    dressPaintedList(*this);
    setViewportMargins(10, 10, 10, 10);
    setSpacing(0);
    // Lays out in batches so a very long list never holds the window up.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);

    // Choosing adds or removes no rows, so a repaint of the viewport is enough.
    connect(&model_, &UninstallerModel::leftoverChoicesChanged, viewport(), qOverload<>(&QWidget::update));
}

LeftoverList::~LeftoverList() = default;

// Groups follow the order of allLeftoverCategories, and categories without items are skipped.
// Inside a group, items go largest first; the stable sort keeps equal sizes in report order.
std::vector<LeftoverList::Group> LeftoverList::groupsOf(const AppReport& report) {
    std::vector<Group> groups;
    for (LeftoverCategory category : allLeftoverCategories) {
        Group group{category, {}};
        for (const Leftover& item : report.leftovers)
            if (item.category == category) group.items.push_back(item);
        if (group.items.empty()) continue;
        std::stable_sort(group.items.begin(), group.items.end(),
                         [](const Leftover& a, const Leftover& b) { return a.size > b.size; });
        groups.push_back(std::move(group));
    }
    return groups;
}

bool LeftoverList::opensItself(const Group& group) {
    // A group opens itself when any item is not chosen by default, so the user sees what will stay
    // behind.
    return std::any_of(group.items.begin(), group.items.end(),
                       [](const Leftover& item) { return !item.isSelectedByDefault(); });
}

void LeftoverList::setReport(const AppReport& report) {
    // Another app forgets every open state and stops the animation; the same app keeps them.
    if (report.id() != report_.id()) {
        open_.clear();
        openness_.clear();
        frames_.stop();
    }
    report_ = report;
    groups_ = groupsOf(report_);
    // A group seen for the first time opens itself when one of its items is
    // not chosen by default; a group already shown keeps its state.
    for (const Group& group : groups_)
        if (!open_.count(group.category)) {
            open_[group.category] = opensItself(group);
            // set jumps straight to the end state, so a group met for the first time does not
            // animate.
            openness_[group.category].set(open_[group.category] ? 1 : 0);
        }
    rebuild();
}

void LeftoverList::rebuild() {
    // The keyboard's line stays where it was, or on its group's header.
    std::optional<Entry> current;
    // The current entry is remembered by group and item before entries_ is cleared, and only if
    // its row still lies inside entries_.
    if (const QModelIndex index = currentIndex(); index.isValid() && index.row() < static_cast<int>(entries_.size()))
        current = entries_[static_cast<std::size_t>(index.row())];
    entries_.clear();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        entries_.push_back(Entry{g, std::nullopt});
        // A closing group keeps its rows while they fade out.
        if (!isOpen(groups_[g].category) && openness(groups_[g].category) <= 0) continue;
        for (std::size_t i = 0; i < groups_[g].items.size(); ++i) entries_.push_back(Entry{g, i});
    }
    // Rows may have shifted, so the remembered hover no longer points at the same row.
    hovered_.reset();
    rows_->reset();
    if (!current) return;
    int header = -1;
    // The group's header comes before its items, so header is set first and is replaced only if
    // the same item is still listed. If the group's index is no longer present, no line is made
    // current.
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        const Entry& entry = entries_[row];
        if (entry.group != current->group) continue;
        if (!entry.item) header = static_cast<int>(row);
        if (entry.item == current->item) {
            header = static_cast<int>(row);
            break;
        }
    }
    if (header >= 0) setCurrentIndex(rows_->index(header));
}

bool LeftoverList::isOpen(LeftoverCategory category) const {
    const auto it = open_.find(category);
    // A category with no entry counts as closed.
    return it != open_.end() && it->second;
}

void LeftoverList::setOpen(LeftoverCategory category, bool open, bool animated) {
    // Rows are listed while the group is open or still fading.
    const bool wasListed = isOpen(category) || openness(category) > 0;
    open_[category] = open;
    AnimatedValue& value = openness_[category];
    // Only a visible list animates; a hidden one jumps to the end state.
    if (animated && isVisible()) {
        value.animate(open ? 1 : 0, Spring{0.22, 1.0}, animationNow());
        frames_.start();
    } else {
        value.set(open ? 1 : 0);
    }
    // Rebuild when the new state differs from whether rows are listed. Opening a fully closed
    // group adds rows, and a closing that jumps drops them at once. An animated closing rebuilds
    // too, but keeps the rows while openness is above 0; frame drops them later.
    if (open != wasListed) rebuild();
    viewport()->update();
}

double LeftoverList::openness(LeftoverCategory category) const {
    const auto it = openness_.find(category);
    if (it == openness_.end()) return isOpen(category) ? 1 : 0;
    // Without an entry the open state answers 1 or 0. Otherwise the answer is the animated value
    // while it moves, else its target.
    return it->second.isAnimating(animationNow()) ? it->second.value(animationNow()) : it->second.target();
}

bool LeftoverList::isMoving() const {
    const double now = animationNow();
    return std::any_of(openness_.begin(), openness_.end(),
                       [now](const auto& entry) { return entry.second.isAnimating(now); });
}

// Repaints on every step and answers whether anything still moves. Once all values rest, rows
// still listed for closed groups are removed.
bool LeftoverList::frame() {
    const bool moving = isMoving();
    if (!moving) {
        // Rows of groups that finished closing leave the list.
        const bool closedListed = std::any_of(entries_.begin(), entries_.end(), [this](const Entry& entry) {
            return entry.item && !isOpen(groups_[entry.group].category);
        });
        if (closedListed) rebuild();
    }
    viewport()->update();
    return moving;
}

// Counts chosen items against the group's size; with 2 of 5 chosen the answer is some.
LeftoverList::GroupCheck LeftoverList::groupCheck(std::size_t group) const {
    const auto& items = groups_.at(group).items;
    const auto chosen =
        std::count_if(items.begin(), items.end(), [&](const Leftover& item) { return model_.isChosen(item, report_); });
    if (chosen == 0) return GroupCheck::none;
    return chosen == static_cast<long>(items.size()) ? GroupCheck::all : GroupCheck::some;
}

void LeftoverList::pressGroupCheck(std::size_t group) {
    // The header selects the whole group unless every item is already chosen, in which case it
    // clears them all. Example: 2 of 5 chosen leads to choosing all 5.
    const bool choose = groupCheck(group) != GroupCheck::all;
    // Copied: each choice may re-render the list.
    const std::vector<Leftover> items = groups_.at(group).items;
    const AppReport report = report_;
    for (const Leftover& item : items) model_.setChosen(choose, item, report);
}

void LeftoverList::pressItemCheck(std::size_t group, std::size_t item) {
    // Toggles one item's choice; the leftover and report are taken by value for the same reason as
    // in pressGroupCheck.
    const Leftover leftover = groups_.at(group).items.at(item);
    const AppReport report = report_;
    model_.setChosen(!model_.isChosen(leftover, report), leftover, report);
}

// Both the folder and home end in a slash before comparing, so a home of /Users/me does not match
// /Users/meg/. Example: /Users/me/Library/Caches/x with home /Users/me gives ~/Library/Caches/.
QString LeftoverList::folderText(const std::string& path, const std::string& home) {
    std::string folder = deletingLastComponent(path);
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string homeFolder = home;
    if (homeFolder.empty() || homeFolder.back() != '/') homeFolder += '/';
    if (folder.rfind(homeFolder, 0) == 0)
        return QStringLiteral("~/") + QString::fromStdString(folder.substr(homeFolder.size()));
    return QString::fromStdString(folder);
}

QString LeftoverList::note(const Leftover& item) {
    // Sharing with other apps outranks the related-match warning. No note gives an empty string,
    // which also keeps the row short.
    if (!item.sharedWith.empty()) {
        QStringList names;
        for (const std::string& name : item.sharedWith) names << QString::fromStdString(name);
        return tr("Also used by %1").arg(Format::listed(names));
    }
    if (item.confidence == MatchConfidence::related) return tr("Worth checking: it may be shared");
    return {};
}

QRect LeftoverList::checkRect(int row) const {
    const QRect line = visualRect(rows_->index(row));
    // Rows outside entries_ get an empty rectangle.
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) return {};
    const CheckCircle* circle = circles_[entries_[static_cast<std::size_t>(row)].item ? 0 : 1][0];
    const QSize size = circle->size();
    if (!entries_[static_cast<std::size_t>(row)].item)
        return QRect(QPoint(line.left() + checkX, line.center().y() - size.height() / 2), size);
    // The circle widget may be wider than rowCheck, so it is moved left by half the difference.
    // That keeps a rowCheck-wide circle starting at rowLeading, centred vertically in the line.
    return QRect(
        QPoint(line.left() + rowLeading - (size.width() - rowCheck) / 2, line.center().y() - size.height() / 2), size);
}

QRect LeftoverList::revealRect(int row) const {
    const QRect line = visualRect(rows_->index(row));
    // Expects an item row; callers pass only the hovered row, which is always one.
    const Entry& entry = entries_.at(static_cast<std::size_t>(row));
    const Leftover& item = groups_[entry.group].items[*entry.item];
    const int sizeWidth = qCeil(DigitCells::width(Fonts::system(11), Format::bytes(item.size)));
    const int right = line.right() - rowTrailing - sizeWidth - 9;
    // A 16 pixel square ending 9 pixels left of the size figure, matching where paintRow draws the
    // icon.
    return QRect(right - 16, line.center().y() - 8, 16, 16);
}

void LeftoverList::setHovered(std::optional<int> row) {
    // Repaints only when the hovered row actually changes.
    if (hovered_ == row) return;
    hovered_ = row;
    viewport()->update();
}

void LeftoverList::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only item rows take the hover; pointing at a header clears it.
    const bool isRow = index.isValid() && entries_[static_cast<std::size_t>(index.row())].item.has_value();
    setHovered(isRow ? std::optional<int>(index.row()) : std::nullopt);
}

void LeftoverList::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    QListView::leaveEvent(event);
}

void LeftoverList::mousePressEvent(QMouseEvent* event) {
    // The base class never sees the press, so clicking does not move the current line.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return;
    const Entry entry = entries_[static_cast<std::size_t>(index.row())];
    if (!entry.item) {
        // Left of 5 pixels past the circle, the click chooses the group; anywhere else on the
        // header it opens or closes the group.
        if (at.x() < checkRect(index.row()).right() + 5)
            pressGroupCheck(entry.group);
        else
            setOpen(groups_[entry.group].category, !isOpen(groups_[entry.group].category));
        return;
    }
    // The rows of a closing group are on their way out.
    if (!isOpen(groups_[entry.group].category)) return;
    // The check's hit area is 4 pixels larger all round. The reveal icon answers only on the
    // hovered row, 3 pixels larger all round.
    if (checkRect(index.row()).adjusted(-4, -4, 4, 4).contains(at)) {
        pressItemCheck(entry.group, *entry.item);
    } else if (hovered_ == index.row() && revealRect(index.row()).adjusted(-3, -3, 3, 3).contains(at)) {
        showInFileManager(groups_[entry.group].items[*entry.item].url);
    }
}

void LeftoverList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    // Only Space, Return and Enter are handled here; arrows and other keys keep the view's own
    // behaviour.
    const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!press || !index.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    const Entry entry = entries_[static_cast<std::size_t>(index.row())];
    const bool space = event->key() == Qt::Key_Space;
    // On a header, Space chooses the group and Return or Enter opens or closes it. On a row, only
    // Space in an open group does anything, but every such key is accepted.
    if (!entry.item) {
        if (space)
            pressGroupCheck(entry.group);
        else
            setOpen(groups_[entry.group].category, !isOpen(groups_[entry.group].category));
    } else if (space && isOpen(groups_[entry.group].category)) {
        pressItemCheck(entry.group, *entry.item);
    }
}

void LeftoverList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Gaining focus with no current line picks the first one.
    if (!currentIndex().isValid() && !entries_.empty()) setCurrentIndex(rows_->index(0));
    viewport()->update();
}

QString LeftoverList::revealHelp() {
    // The word Finder in the translated text becomes the platform's file manager name; a
    // translation without that word stays as it is.
    return tr("Show in Finder").replace(QLatin1String("Finder"), QString::fromStdString(platform::fileManagerName()));
}

bool LeftoverList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        // The tip is shown with the icon's rectangle, so it goes once the pointer leaves it.
        // Anywhere else any tip is hidden, and the event is always consumed.
        if (index.isValid() && hovered_ == index.row() &&
            revealRect(index.row()).adjusted(-3, -3, 3, 3).contains(help->pos()))
            QToolTip::showText(help->globalPos(), revealHelp(), viewport(), revealRect(index.row()));
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

// Releases are taken and ignored, matching presses that never reach the base class.
void LeftoverList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
// A double click acts as one more press, so a fast second click toggles again.
void LeftoverList::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

} // namespace brightnook

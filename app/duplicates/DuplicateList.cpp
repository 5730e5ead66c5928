/*
 * Shows the model's visible groups as a painted list: refresh() copies them into groups_, and Rows
 * tells QListView how many lines there are and what each line says to accessibility tools. Painter
 * draws every line straight from groups_ and the model's checks, so no line has a widget of its
 * own. Mouse and key handlers turn input into model calls: check() toggles a group and focusRow()
 * focuses it. updateGeometries() sets the scroll range itself so that room_ below the last line
 * can be scrolled. groups_ changes only in refresh(), and Rows is reset right after it, so the
 * view's row numbers always index the current snapshot.
 */
#include "app/duplicates/DuplicateList.h"

#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/GlassScrollBar.h"
#include "app/toolkit/widgets/ListKeys.h"

#include <QAbstractListModel>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtMath>

#include <algorithm>

namespace brightnook {
namespace {

using TextLook::white;

// sidePadding separates the line's edges from the check on the left and from the bytes column on
// the right; gap separates the check, the thumbnail and the text.
constexpr int sidePadding = 10;
constexpr int gap = 11;

// File names arrive as raw bytes and are decoded with the platform's file name encoding.
QString decoded(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

} // namespace

// The visible groups as the view sees them: one row each, no data of their own.
class DuplicateList::Rows final : public QAbstractListModel {
public:
    // The list is the parent, so the list owns the model; the model stores nothing and reads the
    // list's groups_.
    explicit Rows(DuplicateList& list) : QAbstractListModel(&list), list_(list) {}
    int rowCount(const QModelIndex& parent) const override {
        // The list is flat: any valid parent, which would mean a child row, has no rows.
        return parent.isValid() ? 0 : static_cast<int>(list_.groups_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Rejects any index that is stale after groups_ has been replaced.
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        const DuplicateGroup& group = list_.groups_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return decoded(group.name());
        // The description is "Selected" or "Not selected", decided by how many of the group's
        // copies are checked.
        if (role == Qt::AccessibleDescriptionRole) return checkValue(list_.model_.checkedCount(group));
        return {};
    }
    // A reset with nothing in between makes the view drop its indexes and call rowCount again,
    // which now reads the new groups_; it must run after groups_ has been replaced.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    DuplicateList& list_;
};

// Paints one line of the list: the duplicate row.
class DuplicateList::Painter final : public QStyledItemDelegate {
public:
    explicit Painter(DuplicateList& list) : QStyledItemDelegate(&list), list_(list) {}

    // Every line has the same height, 50 + 2 = 52 px, which is the same step that updateGeometries
    // and the key handling use.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, rowHeight + rowSpacing};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row();
        // Skips any row number that groups_ no longer has.
        if (row < 0 || static_cast<std::size_t>(row) >= list_.groups_.size()) return;
        const DuplicateGroup& group = list_.groups_[static_cast<std::size_t>(row)];
        // The bottom rowSpacing pixels stay unpainted and form the gap between lines.
        const QRect line = option.rect.adjusted(0, 0, 0, -rowSpacing);
        QPainter& p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);

        const bool focused = list_.model_.focusedID() && *list_.model_.focusedID() == group.id;
        // The focused group gets the stronger fill (0.13), a hovered line the faint one (0.06),
        // and any other line none.
        const double background = focused ? 0.13 : list_.hovered_ == row ? 0.06 : 0;
        if (background > 0) p.fillPath(Surfaces::continuousRect(QRectF(line), 12), white(background));
        if (showsFocusRing(list_) && list_.currentIndex().row() == row) {
            p.setPen(QPen(white(0.47), 1.5));
            p.drawPath(Surfaces::continuousRect(QRectF(line).adjusted(1, 1, -1, -1), 11));
        }

        const int checked = list_.model_.checkedCount(group);
        // The circle shows full as soon as any copy is checked; a group with some copies checked
        // looks the same as one with all of them checked.
        CheckCircle::paint(p, QRectF(list_.checkRect(row)), checked > 0 ? 1 : 0, list_.theme_);

        // With the constants, the thumbnail starts 10 + 22 + 11 = 43 px from the line's left edge.
        int x = line.left() + sidePadding + checkSide + gap;
        // The keeper's preview, centred vertically and 1 px lower to match the check.
        list_.previews_->paint(p, QRectF(x, line.center().y() + 1 - thumbnailSide / 2.0, thumbnailSide, thumbnailSide),
                               group.keeper().url);
        x += thumbnailSide + gap;

        // Right to left: the bytes and the selection line.
        int right = line.right() - sidePadding;
        const QFont bytesFont = Fonts::system(13, QFont::DemiBold);
        const QFont smallFont = Fonts::system(11);
        const QString bytes = Format::bytes(potential(group));
        const QString selection = selectionText(checked);
        // The bytes are measured with DigitCells, the same helper that draws them, so
        // right-aligning them lands exactly on `right`.
        const int bytesWidth = qCeil(DigitCells::width(bytesFont, bytes));
        const int selectionWidth = selection.isEmpty() ? 0 : QFontMetrics(smallFont).horizontalAdvance(selection);
        const int columnWidth = std::max(bytesWidth, selectionWidth);
        const QFontMetricsF bytesMetrics(bytesFont);
        const QFontMetricsF smallMetrics(smallFont);
        const qreal blockHeight = bytesMetrics.height() + 1 + (selection.isEmpty() ? 0 : smallMetrics.height());
        // The bytes and the optional selection line are centred together as one block.
        qreal y = line.top() + (line.height() - blockHeight) / 2;
        p.setPen(Qt::white);
        DigitCells::draw(p, bytesFont, bytes, QPointF(right - bytesWidth, y + bytesMetrics.ascent()));
        if (!selection.isEmpty()) {
            QColor highlight = list_.theme_.highlight;
            highlight.setAlphaF(0.95f);
            p.setPen(highlight);
            p.setFont(smallFont);
            p.drawText(QPointF(right - selectionWidth, y + bytesMetrics.height() + 1 + smallMetrics.ascent()),
                       selection);
        }
        // The name text stops 8 px short of the wider of the bytes and selection widths.
        right -= columnWidth + 8;

        // The name (with its tag) over the copies line.
        const int width = std::max(0, right - x);
        const QFont nameFont = Fonts::system(14, QFont::DemiBold);
        const QFontMetricsF nameMetrics(nameFont);
        const qreal textHeight = nameMetrics.height() + 1 + smallMetrics.height();
        y = line.top() + (line.height() - textHeight) / 2;
        const bool project = hasProject(group);
        // The tag's width plus a 6 px gap is taken from the name's room, never from the copies
        // line.
        const int tagWidth = project ? list_.projectTag_->width() + 6 : 0;
        const QString name = shownName(group, std::max(0, width - tagWidth));
        p.setFont(nameFont);
        p.setPen(Qt::white);
        p.drawText(QPointF(x, y + nameMetrics.ascent()), name);
        if (project) {
            const int tagX = x + qCeil(nameMetrics.horizontalAdvance(name)) + 6;
            p.save();
            p.translate(tagX, y + (nameMetrics.height() - list_.projectTag_->height()) / 2);
            // The tag is a hidden widget that is rendered into the painter; it was sized once in
            // the constructor, so it has a size to render at.
            list_.projectTag_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
            p.restore();
        }
        p.setFont(smallFont);
        p.setPen(white(0.55));
        p.drawText(QPointF(x, y + nameMetrics.height() + 1 + smallMetrics.ascent()),
                   QFontMetrics(smallFont).elidedText(copiesText(group), Qt::ElideRight, width));
        p.restore();
    }

private:
    DuplicateList& list_;
};

DuplicateList::DuplicateList(DuplicatesModel& model, const Theme& theme, QWidget* parent)
    : QListView(parent), model_(model), theme_(theme), previews_(new PreviewSource(this)) {
    // One shared Tag, hidden and sized to its hint, is drawn into every project line.
    projectTag_ = new Tag(tr("Project"), QColor(255, 149, 0), this);
    projectTag_->resize(projectTag_->sizeHint());
    projectTag_->hide();

    rows_ = new Rows(*this);
    setModel(rows_);
    setItemDelegate(new Painter(*this));
    dressPaintedList(*this);
    dressGlassScrollBars(*this);
    verticalScrollBar()->setSingleStep(24);
    // The bottom margin is padding - rowSpacing (6 - 2 = 4) because the last line already carries
    // its own spacing below it.
    setViewportMargins(padding, padding, padding, padding - rowSpacing);
    setSpacing(0);
    // Every line is as tall as the first: laying out many groups is one step each.
    setUniformItemSizes(true);
    // Each finished preview repaints the viewport, and the repaint draws it.
    connect(previews_, &PreviewSource::ready, viewport(), qOverload<>(&QWidget::update));
    // Lines scrolled past no longer want their previews; the next paint asks for those in view.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, previews_, &PreviewSource::cancelPending);
    // A new search's lines ask again for the previews that did not come.
    connect(&model_, &DuplicatesModel::groupsChanged, previews_, &PreviewSource::forgetMisses);
}

DuplicateList::~DuplicateList() = default;

void DuplicateList::refresh() {
    // The keyboard's line stays on its group when that group is still listed.
    std::optional<std::string> current;
    if (const QModelIndex index = currentIndex(); index.isValid() && index.row() < static_cast<int>(groups_.size()))
        current = groups_[static_cast<std::size_t>(index.row())].id;
    // The scroll position is read before the reset and applied again after it, so the reset does
    // not move the list.
    const int scrolled = verticalScrollBar()->value();
    groups_ = model_.visibleGroups();
    // A hovered row number could point at a different group after the refresh, so the hover is
    // cleared until the pointer moves again.
    hovered_.reset();
    rows_->reset();
    if (current) {
        const auto at = std::find_if(groups_.begin(), groups_.end(),
                                     [&](const DuplicateGroup& group) { return group.id == *current; });
        if (at != groups_.end()) {
            // Set without scrolling to it: the list stays where the user left it.
            selectionModel()->setCurrentIndex(rows_->index(static_cast<int>(at - groups_.begin())),
                                              QItemSelectionModel::NoUpdate);
        }
    }
    // QScrollBar clamps this value to its range, so a list that got shorter stops at its new end.
    verticalScrollBar()->setValue(scrolled);
}

void DuplicateList::setBottomRoom(int room) {
    // An unchanged room skips the relayout.
    if (room_ == room) return;
    room_ = room;
    updateGeometries();
}

void DuplicateList::updateGeometries() {
    QListView::updateGeometries();
    // The room under the last line scrolls with the lines, so the range is
    // ours, not the view's, and so is whether the scroll bar shows: left to
    // the view's range, the bar would come and go with each layout (when only
    // the room needs it) and lay the list out forever. The range depends on
    // the view's height alone, which the bar does not change.
    QScrollBar* bar = verticalScrollBar();
    // Worked example: 100 groups × 52 = 5200 px, plus 60 px of room, in a 500 px viewport gives a
    // maximum of 4760. Five groups give 260 + 60 - 500 < 0, so the maximum is 0 and the bar is
    // turned off.
    const int rows = static_cast<int>(groups_.size()) * (rowHeight + rowSpacing);
    const int maximum = std::max(0, rows + room_ - viewport()->height());
    const Qt::ScrollBarPolicy policy = maximum > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    // The range is set only when it differs, which avoids needless range changes while the view
    // lays out.
    if (bar->maximum() != maximum || bar->minimum() != 0) bar->setRange(0, maximum);
}

void DuplicateList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QListView::scrollTo(index, hint);
    // The room under the last line lies under the action bar: a line the
    // keyboard moves to stays above it.
    if (!index.isValid() || room_ <= 0) return;
    // With a 500 px viewport and 60 px of room, a line must end by 440; a bottom edge at 470 gives
    // below = 30.
    const int below = lineRect(index.row()).bottom() - (viewport()->height() - room_);
    if (below <= 0) return;
    QScrollBar* bar = verticalScrollBar();
    // The extra scroll never goes past the range that updateGeometries set.
    bar->setValue(std::min(bar->maximum(), bar->value() + below));
}

// visualRect includes the spacing under the line, and it is trimmed off here so that hit tests
// miss the gap.
QRect DuplicateList::lineRect(int row) const { return visualRect(rows_->index(row)).adjusted(0, 0, 0, -rowSpacing); }

QRect DuplicateList::checkRect(int row) const {
    const QRect line = lineRect(row);
    // The check is centred vertically and 1 px lower, like the thumbnail, so painting and clicks
    // use the same square.
    return QRect(line.left() + sidePadding, line.center().y() + 1 - checkSide / 2, checkSide, checkSide);
}

std::int64_t DuplicateList::potential(const DuplicateGroup& group) {
    std::int64_t total = 0;
    // Index 0 is the keeper and is skipped; only the extra copies' reclaimable bytes are added, so
    // a group with one file gives 0.
    for (std::size_t i = 1; i < group.files.size(); ++i) total += group.files[i].reclaimable;
    return total;
}

bool DuplicateList::hasProject(const DuplicateGroup& group) {
    return std::any_of(group.files.begin(), group.files.end(),
                       [](const DuplicateFile& file) { return file.project.has_value(); });
}

QString DuplicateList::copiesText(const DuplicateGroup& group) {
    return tr("%1 copies · %2 each")
        .arg(Format::count(static_cast<std::int64_t>(group.files.size())),
             group.files.empty() ? QString() : Format::bytes(group.size()));
}

QString DuplicateList::selectionText(int checkedCount) {
    // No checks gives an empty string, and the painter then leaves out the selection line; for
    // example, 3 gives "3 selected".
    if (checkedCount < 1) return {};
    if (checkedCount == 1) return tr("1 selected");
    return tr("%1 selected").arg(Format::count(checkedCount));
}

QString DuplicateList::checkValue(int checkedCount) { return checkedCount < 1 ? tr("Not selected") : tr("Selected"); }

QString DuplicateList::shownName(const DuplicateGroup& group, int width) {
    if (group.files.empty()) return {};
    // This font must match the painter's name font (14, DemiBold), or the width it cuts to would
    // not fit what is drawn.
    const QFontMetrics metrics(Fonts::system(14, QFont::DemiBold));
    return metrics.elidedText(NameLabel::oneLine(decoded(group.name())), Qt::ElideMiddle, width);
}

std::size_t DuplicateList::pendingPreviews() const { return previews_->pending(); }

void DuplicateList::setHovered(std::optional<int> row) {
    // The viewport is repainted only when the hovered line actually changes.
    if (hovered_ == row) return;
    hovered_ = row;
    viewport()->update();
}

void DuplicateList::check(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= groups_.size()) return;
    // Copied: the model may change the list while it acts.
    const DuplicateGroup group = groups_[static_cast<std::size_t>(row)];
    model_.toggle(group);
}

void DuplicateList::focusRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= groups_.size()) return;
    // Sets the model's focus; nothing here changes the view's current index.
    model_.setFocusedID(groups_[static_cast<std::size_t>(row)].id);
}

void DuplicateList::mousePressEvent(QMouseEvent* event) {
    // Every press is accepted and QListView's own press handling never runs, so the view's
    // selection is never used; only the left button acts.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // A press in the 2 px gap between lines, or below the last line, does nothing.
    if (!index.isValid() || !lineRect(index.row()).contains(at)) return;
    setFocus(Qt::MouseFocusReason);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // The check's hit area grows by 4 px on every side, from 22×22 to 30×30.
    if (checkRect(index.row()).adjusted(-4, -4, 4, 4).contains(at))
        check(index.row());
    else
        focusRow(index.row());
}

void DuplicateList::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    setHovered(index.isValid() ? std::optional<int>(index.row()) : std::nullopt);
}

void DuplicateList::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    QListView::leaveEvent(event);
}

void DuplicateList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    // Moved by the keyboard: the ring shows.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    switch (event->key()) {
        case Qt::Key_Space:
            event->accept();
            // Space with no current line is still accepted and does nothing.
            if (index.isValid()) check(index.row());
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            if (index.isValid()) {
                focusRow(index.row());
                // The group is focused first, so whatever listens to opened() finds it already
                // focused.
                Q_EMIT opened();
            }
            return;
        default: {
            if (ListKeys::movesLine(event->key())) {
                // The lines move as in every list (ListKeys); the inspector follows.
                event->accept();
                const std::optional<int> to =
                    ListKeys::target(event->key(), index.isValid() ? index.row() : -1, static_cast<int>(groups_.size()),
                                     ListKeys::linesInView(viewport()->height(), rowHeight + rowSpacing));
                // When ListKeys gives no target the key is still eaten and nothing moves.
                if (!to) return;
                const QModelIndex moved = rows_->index(*to);
                selectionModel()->setCurrentIndex(moved, QItemSelectionModel::NoUpdate);
                // This calls this class's scrollTo, which also keeps the line clear of the bottom
                // room.
                scrollTo(moved);
                viewport()->update();
                focusRow(*to);
                return;
            }
            // All other keys go to QListView; comparing the current index before and after shows
            // whether the key moved to another line.
            QListView::keyPressEvent(event);
            viewport()->update();
            // The inspector follows the line the keyboard moved to.
            const QModelIndex moved = currentIndex();
            if (moved.isValid() && moved != index) focusRow(moved.row());
        }
    }
}

void DuplicateList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Gives the list a current line the first time it gets focus, so Space and Return have
    // something to act on right away.
    if (!currentIndex().isValid() && !groups_.empty())
        selectionModel()->setCurrentIndex(rows_->index(0), QItemSelectionModel::NoUpdate);
    viewport()->update();
}

void DuplicateList::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    viewport()->update();
}

// Releases are accepted and go no further. A double click counts as a second press, so
// double-clicking a check toggles it twice and leaves it as it was.
void DuplicateList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void DuplicateList::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

} // namespace brightnook

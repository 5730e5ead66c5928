#include "app/duplicates/DuplicateInspector.h"

#include "app/duplicates/CopyRow.h"
#include "app/duplicates/DuplicatesModel.h"
#include "app/duplicates/FileThumbnail.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/AppState.h"
#include "app/toolkit/model/FileKind.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Controls.h"
#include "core/foundation/SystemPaths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace brightnook {
namespace {

using TextLook::label;
using TextLook::white;

// The copies' padding (with room at the end for the action bar), the space
// between rows, and how many rows beyond the view are built.
constexpr int listSide = 10, listTop = 10, listBottom = 10 + 74, rowSpacing = 4, spareRows = 3;

QString decoded(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

// "Open" with an eye, in the accent colour.
class OpenButton final : public QAbstractButton {
public:
    OpenButton(const QColor& colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
        setText(DuplicateInspector::tr("Open"));
        setCursor(Qt::PointingHandCursor);
        setFont(Fonts::system(11, QFont::Medium));
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {14 + 4 + metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = colour_;
        if (isDown()) colour.setAlphaF(0.7f);
        const QFontMetrics metrics(font());
        const qreal middle = 2 + metrics.height() / 2.0;
        Symbols::paint(painter, QRectF(0, middle - 6, 14, 12), QStringLiteral("eye"), colour);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(QRect(18, 2, width() - 18, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (showsFocusRing(*this)) {
            painter.setPen(QPen(white(0.47), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }

private:
    QColor colour_;
};

} // namespace

DuplicateInspector::DuplicateInspector(DuplicatesModel& model, const DuplicateGroup& group, const Theme& theme,
                                       QWidget* parent)
    : QWidget(parent), model_(model), group_(group), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The summary: preview, then name, kind and size, and "Open".
    auto* summary = new QHBoxLayout;
    summary->setContentsMargins(16, 16, 16, 16);
    summary->setSpacing(12);
    summaryLayout_ = new QVBoxLayout;
    summaryLayout_->setContentsMargins(0, 0, 0, 0);
    summary->addLayout(summaryLayout_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    name_ = new MiddleElidedLabel(Fonts::rounded(17, QFont::Bold), Qt::white, 2, this);
    texts->addWidget(name_);
    auto* kindLine = new QHBoxLayout;
    kindLine->setSpacing(4);
    kind_ = new Tag(QString(), Qt::white, this);
    kindLine->addWidget(kind_);
    size_ = label(Fonts::system(11), white(0.6), this);
    kindLine->addWidget(size_);
    kindLine->addStretch(1);
    texts->addLayout(kindLine);
    open_ = new OpenButton(theme.accent, this);
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (!group_.files.empty()) openInDefaultApp(group_.keeper().url);
    });
    texts->addSpacing(2);
    texts->addWidget(open_, 0, Qt::AlignLeft);
    summary->addLayout(texts, 1);
    column->addLayout(summary);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 41);"));
    column->addWidget(divider);

    // The copies, and the note after them; room at the end for the action bar.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    // The rows lie in the list by hand, built only as they come into view.
    list_ = new QWidget;
    list_->setAttribute(Qt::WA_TranslucentBackground);
    note_ = label(Fonts::system(11), white(0.45), list_);
    note_->setWordWrap(true);
    note_->setText(
        tr("One copy always stays. Copies inside a music or video project are never chosen for you: the "
           "project finds its files by their place."));
    note_->setContentsMargins(8, 10, 8, 0);
    scroll_->setWidget(list_);
    // The scroll area fills what it holds with the window's colour; the copies lie on the panel alone.
    list_->setAutoFillBackground(false);
    list_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &DuplicateInspector::placeCopies);
    column->addWidget(scroll_, 1);

    refreshSummary();
    refreshCopies();
    connect(&model_, &DuplicatesModel::checkedChanged, this, &DuplicateInspector::refreshCopies);
}

void DuplicateInspector::setGroup(const DuplicateGroup& group) {
    if (group == group_) return;
    group_ = group;
    // Copies may have gone or changed: their folders are measured again.
    folderLines_.assign(group_.files.size(), 0);
    refreshSummary();
    refreshCopies();
}

void DuplicateInspector::refreshSummary() {
    if (group_.files.empty()) return;
    const DuplicateFile& keeper = group_.keeper();
    if (!thumbnail_ || thumbnail_->path() != keeper.url) {
        delete thumbnail_;
        thumbnail_ = new FileThumbnail(keeper.url, 64, this);
        thumbnail_->setShadow(0.3, 6, 3);
        summaryLayout_->addWidget(thumbnail_, 0, Qt::AlignCenter);
    }
    name_->setName(decoded(group_.name()));
    const FileKind kind = FileKinds::of(lastComponent(keeper.url));
    kind_->setText(displayTitle(kind));
    kind_->setColour(kindColour(kind));
    size_->setText(tr("%1 each").arg(Format::bytes(group_.size())));
}

void DuplicateInspector::refreshCopies() {
    const std::size_t count = group_.files.size();
    const bool same = std::all_of(rows_.begin(), rows_.end(), [&](const auto& entry) {
        return entry.first < count && entry.second->file() == group_.files[entry.first];
    });
    if (!same || folderLines_.size() != count) {
        // Other copies: new rows. The old ones go once the event that changed
        // the group is over (it may come from one of them).
        for (auto& [index, row] : rows_) {
            row->hide();
            row->deleteLater();
        }
        rows_.clear();
        folderLines_.assign(count, 0);
    }
    // The same copies: their checks and tags follow the model in place, so
    // the row under the pointer or the keyboard stays where it is. A row's
    // height may change with its tags: the first row in view keeps its place
    // in the view while the rows above it grow or shrink.
    QScrollBar* bar = scroll_->verticalScrollBar();
    std::optional<std::pair<std::size_t, int>> anchor;
    for (const auto& [index, row] : rows_)
        if (row->y() >= bar->value()) {
            anchor.emplace(index, row->y() - bar->value());
            break;
        }
    for (auto& [index, row] : rows_) setRowState(*row);
    placeCopies();
    if (!anchor || anchor->first >= tops_.size()) return;
    // The list takes its new length at once, so the scroll bar can reach the place.
    list_->resize(list_->width(), std::max(list_->minimumHeight(), scroll_->viewport()->height()));
    bar->setValue(tops_[anchor->first] - anchor->second);
}

void DuplicateInspector::setRowState(CopyRow& row) const {
    const DuplicateFile& file = row.file();
    row.setState(model_.isChecked(file), model_.canCheck(file, group_), file.url == group_.keeper().url);
}

CopyRow* DuplicateInspector::makeRow(const DuplicateFile& file) {
    auto* row = new CopyRow(file, model_.isChecked(file), model_.canCheck(file, group_),
                            file.url == group_.keeper().url, theme_, model_.app().paths().home, list_);
    // Copied: the model's answer may change the inspector's group.
    row->onCheck = [this, file] {
        const DuplicateGroup current = group_;
        model_.toggle(file, current);
    };
    row->onKeepOnly = [this, file] {
        const DuplicateGroup current = group_;
        model_.keepOnly(file, current);
    };
    // The arrows go from copy to copy.
    row->installEventFilter(this);
    return row;
}

int DuplicateInspector::copyHeight(std::size_t index, bool measure) {
    const DuplicateFile& file = group_.files[index];
    const std::string& home = model_.app().paths().home;
    int lines = folderLines_[index];
    if (lines == 0 && measure) {
        lines = NameLabel::lineCount(Format::path(deletingLastComponent(file.url), home), folderFont_, folderWidth_, 2);
        folderLines_[index] = lines;
    }
    const bool tag = model_.isChecked(file) || file.url == group_.keeper().url || file.project;
    const bool date = file.created.has_value();
    int& height = kindHeights_[std::max(lines, 1) - 1][tag][date];
    if (height == 0) {
        // A row of that kind, measured once at this width.
        DuplicateFile sample;
        // A folder below home ("~/x"): home itself is written out, and wraps when it is long.
        sample.url = home + (lines > 1 ? "/" + std::string(400, 'x') : std::string("/x")) + "/copy";
        if (date) sample.created = 0;
        const CopyRow row(sample, tag, true, false, theme_, home);
        height = row.heightForWidth(measuredWidth_);
    }
    return height;
}

void DuplicateInspector::placeCopies() {
    if (placing_) return;
    placing_ = true;
    const int width = std::max(list_->width() - 2 * listSide, 1);
    if (width != measuredWidth_) {
        // Another width: the folders may wrap elsewhere and the rows grow or shrink.
        measuredWidth_ = width;
        std::fill(folderLines_.begin(), folderLines_.end(), 0);
        std::fill(&kindHeights_[0][0][0], &kindHeights_[0][0][0] + 8, 0);
        DuplicateFile sample;
        sample.url = model_.app().paths().home + "/x/copy";
        CopyRow row(sample, false, true, false, theme_, model_.app().paths().home);
        row.resize(width, row.heightForWidth(width));
        row.layout()->activate();
        folderWidth_ = row.folderLabel().contentsRect().width();
        folderFont_ = row.folderLabel().font();
    }
    // The rows in view and a few on either side; before the list has its
    // size, as many as the window could show. Rows are measured from the
    // top down as far as that; beyond, a folder not yet measured counts as
    // one line, and the list grows or shrinks as they come into view.
    const int viewTop = scroll_->verticalScrollBar()->value();
    const int viewBottom = viewTop + std::max(scroll_->viewport()->height(), window()->height());
    const std::size_t count = group_.files.size();
    std::vector<int>& tops = tops_;
    tops.assign(count, 0);
    std::size_t first = count, end = count;
    int y = listTop;
    for (std::size_t i = 0; i < count; ++i) {
        if (end == count && y > viewBottom) end = std::min(count, i + spareRows);
        const int height = copyHeight(i, i < end);
        if (first == count && y + height >= viewTop) first = i;
        tops[i] = y;
        y += height + rowSpacing;
    }
    const std::size_t begin = first == count ? end : first - std::min<std::size_t>(first, spareRows);
    std::map<std::size_t, CopyRow*> built;
    for (std::size_t i = begin; i < end; ++i) {
        auto it = rows_.find(i);
        CopyRow* row = it != rows_.end() ? it->second : makeRow(group_.files[i]);
        if (it != rows_.end()) rows_.erase(it);
        built[i] = row;
    }
    for (auto& [index, row] : rows_) {
        if (row->hasFocus() || row->underMouse()) {
            // The row with the keyboard stays, out of view; so does the one
            // the pointer was last over (scrolling sends no leave), else the
            // row now under the pointer would light up and then scroll away lit.
            built[index] = row;
        } else {
            row->hide();
            row->deleteLater();
        }
    }
    rows_ = std::move(built);
    CopyRow* previous = nullptr;
    for (auto& [index, row] : rows_) {
        row->setGeometry(listSide, tops[index], width, copyHeight(index, index < end));
        row->show();
        // The keyboard goes from copy to copy in the group's order.
        if (previous) QWidget::setTabOrder(previous, row);
        previous = row;
    }
    const int noteTop = count > 0 ? y : listTop;
    const int noteHeight = note_->heightForWidth(width);
    note_->setGeometry(listSide, noteTop, width, noteHeight);
    list_->setMinimumHeight(noteTop + noteHeight + listBottom);
    placing_ = false;
    // The list's new length may have brought or taken a scroll bar, and with it another width.
    if (std::max(list_->width() - 2 * listSide, 1) != width) placeCopies();
}

std::vector<CopyRow*> DuplicateInspector::copyRows() const {
    std::vector<CopyRow*> rows;
    for (const auto& [index, row] : rows_) rows.push_back(row);
    return rows;
}

void DuplicateInspector::focusCopies() {
    scroll_->verticalScrollBar()->setValue(0);
    placeCopies();
    if (rows_.empty()) return;
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    rows_.begin()->second->setFocus(Qt::TabFocusReason);
}

void DuplicateInspector::focusCopy(std::size_t index) {
    if (index >= group_.files.size()) return;
    placeCopies();
    if (index >= tops_.size()) return;
    // Scrolled just far enough that the whole row shows.
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int top = tops_[index], bottom = top + copyHeight(index);
    const int view = scroll_->viewport()->height();
    if (top < bar->value())
        bar->setValue(top - listTop);
    else if (bottom > bar->value() + view)
        bar->setValue(bottom - view + rowSpacing);
    placeCopies();
    const auto row = rows_.find(index);
    if (row == rows_.end()) return;
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    row->second->setFocus(Qt::TabFocusReason);
}

bool DuplicateInspector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            for (const auto& [index, row] : rows_)
                if (row == watched) {
                    if (key == Qt::Key_Down)
                        focusCopy(index + 1);
                    else if (index > 0)
                        focusCopy(index - 1);
                    return true;
                }
        }
    }
    if ((watched == list_ || watched == scroll_->viewport()) && event->type() == QEvent::Resize) placeCopies();
    return QWidget::eventFilter(watched, event);
}

void DuplicateInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Surfaces::panel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22);
}

} // namespace brightnook

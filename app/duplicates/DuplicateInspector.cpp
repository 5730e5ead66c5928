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
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace brightnook {
namespace {

using TextLook::label;
using TextLook::white;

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
    list_ = new QWidget;
    list_->setAttribute(Qt::WA_TranslucentBackground);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(10, 10, 10, 10 + 74);
    listLayout_->setSpacing(4);
    note_ = label(Fonts::system(11), white(0.45), list_);
    note_->setWordWrap(true);
    note_->setText(
        tr("One copy always stays. Copies inside a music or video project are never chosen for you: the "
           "project finds its files by their place."));
    note_->setContentsMargins(8, 10, 8, 0);
    listLayout_->addWidget(note_);
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    // The scroll area fills what it holds with the window's colour; the copies lie on the panel alone.
    list_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    refreshSummary();
    refreshCopies();
    connect(&model_, &DuplicatesModel::checkedChanged, this, &DuplicateInspector::refreshCopies);
}

void DuplicateInspector::setGroup(const DuplicateGroup& group) {
    if (group == group_) return;
    group_ = group;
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
    const DuplicateGroup group = group_;
    const bool same = rows_.size() == group.files.size() &&
        std::equal(rows_.begin(), rows_.end(), group.files.begin(),
                   [](const CopyRow* row, const DuplicateFile& file) { return row->file() == file; });
    if (same) {
        // The same copies: their checks and tags follow the model in place,
        // so the row under the pointer or the keyboard stays where it is.
        for (CopyRow* row : rows_) {
            const DuplicateFile& file = row->file();
            row->setState(model_.checked().count(file.id()) > 0, model_.canCheck(file, group),
                          file.url == group.keeper().url);
        }
        return;
    }
    // Other copies: new rows. The old ones go once the event that changed
    // the group is over (it may come from one of them).
    for (CopyRow* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    const std::string home = model_.app().paths().home;
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        const DuplicateFile& file = group.files[i];
        auto* row = new CopyRow(file, model_.checked().count(file.id()) > 0, model_.canCheck(file, group),
                                file.url == group.keeper().url, theme_, home, list_);
        // Copied: the model's answer may change the inspector's group.
        row->onCheck = [this, file] {
            const DuplicateGroup current = group_;
            model_.toggle(file, current);
        };
        row->onKeepOnly = [this, file] {
            const DuplicateGroup current = group_;
            model_.keepOnly(file, current);
        };
        listLayout_->insertWidget(static_cast<int>(i), row);
        rows_.push_back(row);
    }
}

void DuplicateInspector::focusCopies() {
    if (rows_.empty()) return;
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    rows_.front()->setFocus(Qt::TabFocusReason);
}

void DuplicateInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Surfaces::panel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22);
}

} // namespace brightnook

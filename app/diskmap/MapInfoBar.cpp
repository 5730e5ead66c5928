/*
 * Shows in a bar either a hint, or the hovered node (else the selected one) with its icon or kind
 * symbol, name, size, file count, crumbs from the focus down to its parent, and the Enter and
 * Reveal buttons. content() works out what to show purely from the model. refresh recomputes it on
 * every relevant model signal, toggles the widgets, and rebuilds the crumb buttons only when the
 * crumbs or their names changed. The buttons act on shown_, the content last displayed.
 */
#include "app/diskmap/MapInfoBar.h"

#include "app/diskmap/CrumbButton.h"
#include "app/diskmap/DiskMapModel.h"
#include "app/diskmap/MapLook.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Buttons.h"
#include "app/toolkit/widgets/SidewaysScroll.h"
#include "app/toolkit/widgets/SymbolView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brightnook {

namespace {

const char* const showInFinder = QT_TRANSLATE_NOOP("DiskMap", "Show in Finder");
const char* const hintText = QT_TRANSLATE_NOOP(
    "DiskMap", "Point at the map to see what is there. Click to pick, double-click to open in the Finder.");

using TextLook::label;
using TextLook::white;

// Each widget is hidden at once but deleted later, since refresh can run while a crumb's own
// clicked handler is still on the stack; the layout item itself is deleted here.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

QString MapInfoBar::hint() { return MapLook::namingFileManager(hintText); }

MapInfoBar::Content MapInfoBar::content(const DiskMapModel& model) {
    Content content;
    // The hovered node wins over the selected one.
    content.node = model.hovered() ? model.hovered() : model.selected();
    const DiskNode* node = content.node.get();
    if (!node) return content;
    content.name = model.displayName(*node);
    content.size = Format::bytes(node->size);
    // Only folders get a file count; other kinds leave it empty, and refresh then hides it.
    if (node->isFolder()) content.files = Format::files(node->fileCount);
    // A non-empty symbol replaces the file icon; an empty one means refresh fetches the icon for
    // the path.
    if (node->kind == DiskNode::Kind::smallFiles) content.symbol = QStringLiteral("square.grid.3x3.fill");
    if (node->kind == DiskNode::Kind::unseen) content.symbol = QStringLiteral("eye.slash.fill");

    // The folders from the focus down to the node's parent; none when the
    // node lies outside the focus, or is the focus.
    const auto lineage = node->lineage();
    const DiskNode* focus = model.focus().get();
    // Starts past the end, so when the focus is not found no crumbs are added.
    std::size_t start = lineage.size();
    for (std::size_t i = 0; i < lineage.size(); ++i)
        if (lineage[i].get() == focus) {
            start = i;
            break;
        }
    // The last lineage entry is the node itself. Example: lineage root, Users, me, file with Users
    // as the focus gives the crumbs Users and me.
    for (std::size_t i = start; i + 1 < lineage.size(); ++i) {
        content.crumbs.push_back(std::const_pointer_cast<DiskNode>(lineage[i]));
        content.crumbNames.push_back(model.displayName(*lineage[i]));
    }

    // The buttons belong to the picked item: hovering hides them.
    if (!model.hovered()) {
        // The focus itself never offers Enter.
        content.showsEnter = node->isFolder() && node != focus;
        content.showsReveal = node->kind != DiskNode::Kind::unseen;
    }
    return content;
}

MapInfoBar::MapInfoBar(DiskMapModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);

    // The hint symbol and text show only when there is no node.
    hintSymbol_ = new SymbolView(QStringLiteral("cursorarrow.rays"), white(0.5), 18, this);
    row->addWidget(hintSymbol_, 0, Qt::AlignVCenter);
    hint_ = label(Fonts::system(12), white(0.6), this);
    hint_->setText(hint());
    row->addWidget(hint_, 0, Qt::AlignVCenter);

    // The file icon and the kind symbol share one 34×34 slot; refresh shows exactly one of them
    // when there is a node.
    icon_ = new QLabel(this);
    icon_->setFixedSize(34, 34);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    kindSymbol_ = new SymbolView(QStringLiteral("eye.slash.fill"), white(0.6), 20, this);
    kindSymbol_->setFixedSize(34, 34);
    kindSymbol_->setTopInset(7);
    row->addWidget(kindSymbol_, 0, Qt::AlignVCenter);

    details_ = new QWidget(this);
    auto* lines = new QVBoxLayout(details_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    name_ = label(Fonts::system(13, QFont::DemiBold), Qt::white, details_);
    size_ = label(Fonts::system(13), theme_.accent, details_);
    files_ = label(Fonts::system(11), white(0.5), details_);
    first->addWidget(name_);
    first->addWidget(size_);
    first->addWidget(files_);
    first->addStretch(1);
    lines->addLayout(first);
    crumbRow_ = new QWidget;
    crumbLayout_ = new QHBoxLayout(crumbRow_);
    crumbLayout_->setContentsMargins(0, 0, 0, 0);
    crumbLayout_->setSpacing(3);
    // A deep path scrolls to its end, next to the item; it never widens the window.
    crumbScroll_ = new SidewaysScroll(crumbRow_, details_);
    crumbScroll_->setFixedHeight(14);
    // The crumbs are refitted whenever the scroll area's width changes.
    connect(crumbScroll_, &SidewaysScroll::widthChanged, this,
            [this](int width) { CrumbButton::fitRow(*crumbLayout_, width); });
    lines->addWidget(crumbScroll_);
    row->addWidget(details_, 1, Qt::AlignVCenter);

    row->addSpacing(8);
    enter_ = new CapsuleButton(tr("Enter"), SecondaryButtonStyle{}, this);
    reveal_ = new CapsuleButton(MapLook::namingFileManager(showInFinder), PrimaryButtonStyle{theme_}, this);
    row->addWidget(enter_, 0, Qt::AlignVCenter);
    row->addWidget(reveal_, 0, Qt::AlignVCenter);
    // Both buttons act on shown_.node, so a click reaches the node on display.
    connect(enter_, &QAbstractButton::clicked, this, [this] {
        if (shown_.node) model_.zoomInto(shown_.node);
    });
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (shown_.node) model_.reveal(*shown_.node);
    });

    // A change in any of these five signals can change what the bar shows.
    for (auto signal : {&DiskMapModel::hoveredChanged, &DiskMapModel::selectedChanged, &DiskMapModel::focusChanged,
                        &DiskMapModel::treeChanged, &DiskMapModel::targetChanged})
        connect(&model_, signal, this, &MapInfoBar::refresh);
    refresh();
}

void MapInfoBar::setTheme(const Theme& theme) {
    theme_ = theme;
    // Only the size label and the Reveal button take the accent colour.
    TextLook::setColour(*size_, theme_.accent);
    reveal_->setLook(PrimaryButtonStyle{theme_});
}

QList<QAbstractButton*> MapInfoBar::crumbButtons() const {
    QList<QAbstractButton*> buttons;
    // Keeps only items whose widget is a CrumbButton; the stretch item has no widget.
    for (int i = 0; i < crumbLayout_->count(); ++i)
        if (auto* button = qobject_cast<CrumbButton*>(crumbLayout_->itemAt(i)->widget())) buttons.append(button);
    return buttons;
}

void MapInfoBar::refresh() {
    Content next = content(model_);
    // Compared before the move, because shown_ is overwritten next.
    const bool crumbsChanged = next.crumbs != shown_.crumbs || next.crumbNames != shown_.crumbNames;
    shown_ = std::move(next);
    const bool hasNode = shown_.node != nullptr;
    hintSymbol_->setVisible(!hasNode);
    hint_->setVisible(!hasNode);
    details_->setVisible(hasNode);
    icon_->setVisible(hasNode && shown_.symbol.isEmpty());
    kindSymbol_->setVisible(hasNode && !shown_.symbol.isEmpty());
    enter_->setVisible(shown_.showsEnter);
    reveal_->setVisible(shown_.showsReveal);
    // With no node the crumbs are emptied; shown_ now has none either, so the next node rebuilds
    // them.
    if (!hasNode) {
        clear(crumbLayout_);
        return;
    }

    if (shown_.symbol.isEmpty()) {
        const QIcon icon = Icons::icon(shown_.node->path());
        icon_->setPixmap(icon.pixmap(QSize(34, 34), devicePixelRatioF()));
    } else {
        kindSymbol_->setSymbol(shown_.symbol);
    }
    // One line, shortened in the middle: a long name leaves room for the rest.
    const int room = std::max(120, width() / 2);
    name_->setText(name_->fontMetrics().elidedText(shown_.name, Qt::ElideMiddle, room));
    name_->setToolTip(shown_.name);
    size_->setText(shown_.size);
    files_->setText(shown_.files);
    files_->setVisible(!shown_.files.isEmpty());

    // Hover changes that keep the same path leave the crumb buttons alone.
    if (!crumbsChanged) return;
    clear(crumbLayout_);
    for (std::size_t i = 0; i < shown_.crumbs.size(); ++i) {
        if (i > 0) crumbLayout_->addWidget(CrumbButton::chevron(8, 0.35, crumbRow_), 0, Qt::AlignVCenter);
        auto* crumb = new CrumbButton(shown_.crumbNames[int(i)], Fonts::system(11), white(0.6), crumbRow_);
        // A weak pointer keeps the button from holding the node alive after a tree change; a click
        // on a vanished node does nothing.
        std::weak_ptr<DiskNode> node = shown_.crumbs[i];
        connect(crumb, &QAbstractButton::clicked, this, [this, node] {
            if (auto picked = node.lock()) model_.select(std::move(picked));
        });
        crumbLayout_->addWidget(crumb, 0, Qt::AlignVCenter);
    }
    // The stretch keeps the crumbs packed to the left before fitting and scrolling to the end.
    crumbLayout_->addStretch(1);
    CrumbButton::fitRow(*crumbLayout_, crumbScroll_->viewport()->width());
    crumbScroll_->showEnd();
}

void MapInfoBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Surfaces::panel(painter, QRectF(rect()), 16);
}

} // namespace brightnook

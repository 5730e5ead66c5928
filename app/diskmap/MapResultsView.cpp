/*
 * Builds the results page as one column and keeps its two rebuilt rows in step with the model.
 * refreshCrumbs runs when the focus, tree or target changes, and refreshLegend when the shares
 * change. Both also run once at the end of construction. Header buttons and crumb clicks call the
 * model directly, and the page changes only in response to the model's signals. Each refresh
 * clears its row and fills it anew; old widgets are hidden at once and deleted later.
 */
#include "app/diskmap/MapResultsView.h"

#include "app/diskmap/CrumbButton.h"
#include "app/diskmap/DiskMapModel.h"
#include "app/diskmap/MapCanvas.h"
#include "app/diskmap/MapInfoBar.h"
#include "app/toolkit/look/DigitCells.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/AccessBanner.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/SidewaysScroll.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace brightnook {

namespace {

using TextLook::white;

// One legend entry: a swatch, the share's title and its bytes, at its ideal size.
class LegendItem final : public QWidget {
public:
    LegendItem(const QColor& colour, const QString& title, const QString& bytes, QWidget* parent)
        : QWidget(parent), colour_(colour), title_(title), bytes_(bytes) {
        // A fixed size policy makes the legend row give each item exactly its sizeHint, so titles
        // and sizes are never squeezed.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    QString text() const { return title_ + QLatin1Char(' ') + bytes_; }

    QSize sizeHint() const override {
        // Adds up the pieces paintEvent lays out left to right: a title 40 and bytes 30.2 wide
        // give 11 + 6 + 40 + 6 + 30.2 = 93.2, rounded up to 94, plus one: 95. The height 18
        // matches the legend row's fixed height.
        const qreal width = swatch + gap + QFontMetricsF(titleFont()).horizontalAdvance(title_) + gap +
            DigitCells::width(bytesFont(), bytes_);
        return {int(std::ceil(width)) + 1, 18};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centres the 11-point swatch in the item's height: at 18 high its top is 3.5.
        const qreal top = (height() - swatch) / 2.0;
        QPainterPath square;
        square.addRoundedRect(QRectF(0, top, swatch, swatch), 3, 3);
        painter.fillPath(square, colour_);
        const QFontMetricsF metrics(titleFont());
        const qreal baseline = (height() + metrics.ascent() - metrics.descent()) / 2.0;
        painter.setFont(titleFont());
        painter.setPen(Qt::white);
        painter.drawText(QPointF(swatch + gap, baseline), title_);
        painter.setPen(white(0.55));
        // The bytes start one gap after the title's advance, the same sum sizeHint measures with
        // DigitCells::width.
        DigitCells::draw(painter, bytesFont(), bytes_,
                         QPointF(swatch + gap + metrics.horizontalAdvance(title_) + gap, baseline));
    }

private:
    static constexpr qreal swatch = 11;
    static constexpr qreal gap = 6;
    static QFont titleFont() { return Fonts::system(12, QFont::Medium); }
    static QFont bytesFont() { return Fonts::system(12); }

    QColor colour_;
    QString title_;
    QString bytes_;
};

} // namespace

MapResultsView::MapResultsView(DiskMapModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 38, 16, 16);
    column->setSpacing(10);

    banner_ = new AccessBanner(model_.app(), theme_, this);
    banner_->setSubject(AccessBanner::Subject::map);
    banner_->setHeldUpFolders(model_.heldUpFolders());
    connect(&model_, &DiskMapModel::heldUpFoldersChanged, this,
            [this] { banner_->setHeldUpFolders(model_.heldUpFolders()); });
    // Dismissing the banner clears the model's count of held-up folders; the banner itself is
    // updated only through heldUpFoldersChanged.
    connect(banner_, &AccessBanner::dismissed, this, [this] { model_.setHeldUpFolders(0); });
    column->addWidget(banner_);

    // Header: the title over the crumbs, then the three buttons.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel* title = TextLook::label(Fonts::rounded(25, QFont::Bold), Qt::white, this);
    title->setText(tr("Disk Map"));
    titles->addWidget(title);
    crumbRow_ = new QWidget;
    crumbLayout_ = new QHBoxLayout(crumbRow_);
    crumbLayout_->setContentsMargins(0, 0, 0, 0);
    crumbLayout_->setSpacing(3);
    crumbScroll_ = new SidewaysScroll(crumbRow_, this);
    crumbScroll_->setFixedHeight(18);
    // A path wider than the row keeps its names whole: its far end goes
    // under the row's start, where it fades.
    connect(crumbScroll_, &SidewaysScroll::widthChanged, this,
            [this](int width) { CrumbButton::fitRow(*crumbLayout_, width); });
    titles->addWidget(crumbScroll_);
    focusSize_ = TextLook::label(Fonts::system(12), white(0.45), this);
    header->addLayout(titles, 1);
    up_ = new HeaderButton(QStringLiteral("arrow.up"), tr("Up one level"), this);
    up_->setDisabledOpacity(0.4);
    again_ = new HeaderButton(QStringLiteral("arrow.clockwise"), tr("Map again"), this);
    else_ = new HeaderButton(QStringLiteral("internaldrive"), tr("Map something else"), this);
    for (HeaderButton* button : {up_, again_, else_}) header->addWidget(button, 0, Qt::AlignVCenter);
    connect(up_, &QAbstractButton::clicked, &model_, &DiskMapModel::zoomOut);
    connect(again_, &QAbstractButton::clicked, &model_, &DiskMapModel::start);
    // Going back to the welcome stage is left to the model; this view does not hide itself.
    connect(else_, &QAbstractButton::clicked, this, [this] { model_.setStage(DiskMapModel::Stage::welcome); });
    column->addLayout(header);

    legendRow_ = new QWidget;
    legendLayout_ = new QHBoxLayout(legendRow_);
    legendLayout_->setContentsMargins(2, 0, 2, 0);
    legendLayout_->setSpacing(14);
    auto* legend = new SidewaysScroll(legendRow_, this);
    legend->setFixedHeight(18);
    column->addWidget(legend);

    canvas_ = new MapCanvas(model_, theme_, this);
    // Stretch 1 gives the canvas all spare height.
    column->addWidget(canvas_, 1);
    infoBar_ = new MapInfoBar(model_, theme_, this);
    column->addWidget(infoBar_);

    connect(&model_, &DiskMapModel::focusChanged, this, &MapResultsView::refreshCrumbs);
    connect(&model_, &DiskMapModel::treeChanged, this, &MapResultsView::refreshCrumbs);
    connect(&model_, &DiskMapModel::targetChanged, this, &MapResultsView::refreshCrumbs);
    connect(&model_, &DiskMapModel::sharesChanged, this, &MapResultsView::refreshLegend);
    refreshCrumbs();
    refreshLegend();
}

// Only the banner, canvas and info bar take the theme; the header and legend use fixed colours.
void MapResultsView::setTheme(const Theme& theme) {
    theme_ = theme;
    banner_->setTheme(theme_);
    canvas_->setTheme(theme_);
    infoBar_->setTheme(theme_);
}

QList<QAbstractButton*> MapResultsView::crumbButtons() const {
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < crumbLayout_->count(); ++i)
        if (auto* button = qobject_cast<CrumbButton*>(crumbLayout_->itemAt(i)->widget())) buttons.append(button);
    return buttons;
}

QStringList MapResultsView::legendTexts() const {
    QStringList texts;
    for (int i = 0; i < legendLayout_->count(); ++i)
        if (auto* item = dynamic_cast<LegendItem*>(legendLayout_->itemAt(i)->widget())) texts.append(item->text());
    return texts;
}

void MapResultsView::refreshCrumbs() {
    // The focus label is kept; everything else in the row is made anew.
    crumbLayout_->removeWidget(focusSize_);
    while (QLayoutItem* item = crumbLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Deleted only once control returns to the event loop, so a crumb whose click led here
            // is not destroyed while its signal is still being delivered.
            widget->deleteLater();
        }
        delete item;
    }
    const std::shared_ptr<DiskNode>& focus = model_.focus();
    up_->setEnabled(focus && focus->parent.lock());
    // With no focus, the row stays empty, the size label is hidden and Up is disabled.
    if (!focus) {
        focusSize_->hide();
        return;
    }
    const auto lineage = focus->lineage();
    for (std::size_t i = 0; i < lineage.size(); ++i) {
        const bool isFocus = i + 1 == lineage.size();
        // A chevron goes before every crumb but the first, e.g. three folders give crumb, chevron,
        // crumb, chevron, crumb.
        if (i > 0) crumbLayout_->addWidget(CrumbButton::chevron(9, 0.4, crumbRow_), 0, Qt::AlignVCenter);
        auto* crumb = new CrumbButton(model_.displayName(*lineage[i]),
                                      Fonts::system(12, isFocus ? QFont::DemiBold : QFont::Normal),
                                      white(isFocus ? 0.95 : 0.6), crumbRow_);
        // The focus's own crumb is disabled, so it cannot zoom into where the map already is.
        crumb->setEnabled(!isFocus);
        // A weak reference keeps the crumb from holding its node alive; if the node is gone by the
        // time of the click, the click does nothing.
        std::weak_ptr<DiskNode> node = std::const_pointer_cast<DiskNode>(lineage[i]);
        connect(crumb, &QAbstractButton::clicked, this, [this, node] {
            if (auto target = node.lock()) model_.zoomInto(target);
        });
        crumbLayout_->addWidget(crumb, 0, Qt::AlignVCenter);
    }
    focusSize_->setText(Format::bytes(focus->size));
    // The label is moved from the page into the row; setParent leaves a widget hidden, so show
    // comes after it.
    focusSize_->setParent(crumbRow_);
    focusSize_->setContentsMargins(6, 0, 0, 0);
    focusSize_->show();
    crumbLayout_->addWidget(focusSize_, 0, Qt::AlignVCenter);
    crumbLayout_->addStretch(1);
    // Fits the row to the current viewport width; later width changes go through the widthChanged
    // connection.
    CrumbButton::fitRow(*crumbLayout_, crumbScroll_->viewport()->width());
    // Deep down, the end of the path is what matters: show it.
    crumbScroll_->showEnd();
}

void MapResultsView::refreshLegend() {
    while (QLayoutItem* item = legendLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // One item per share in the model's order, then a stretch that packs the items to the left.
    for (const MapShare& share : model_.shares())
        legendLayout_->addWidget(
            new LegendItem(share.colour, share.displayTitle(), Format::bytes(share.bytes), legendRow_), 0,
            Qt::AlignVCenter);
    legendLayout_->addStretch(1);
}

} // namespace brightnook

/*
 * Builds the panel's widgets once in the constructor and fills them from an AppReport in
 * setReport, which the constructor calls last, so each later report only refreshes texts, tags,
 * the size bar and the leftovers list. SizeBar keeps two byte counts and paints two capsules: the
 * bundle's share in near-white from the left and the leftovers' share in the theme highlight at
 * the right, 2 pixels apart. The tidy line shows only when the report has no leftovers. The
 * LeftoverList under it gets the same report and shares the UninstallerModel, and focusLeftovers
 * hands it the keyboard.
 */
#include "app/uninstaller/InspectorView.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/uninstaller/LeftoverList.h"
#include "app/uninstaller/UninstallerModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace brightnook {
namespace {

using TextLook::label;
using TextLook::white;

// A legend: a coloured dot, the title and the figure.
QWidget* legend(const QColor& colour, const QString& title, QLabel*& value, QWidget* parent) {
    // The figure label is made here and written into the caller's pointer through the reference,
    // so the view can change the number later without keeping the legend box.
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* dot = new QLabel(box);
    // The pixmap is 14 device pixels at ratio 2, so 7 logical pixels; the 7 by 7 ellipse below is
    // drawn in logical units and fills it.
    QPixmap pixmap(14, 14);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(0, 0, 7, 7));
    painter.end();
    dot->setPixmap(pixmap);
    layout->addWidget(dot);
    QLabel* name = label(Fonts::system(11), white(0.6), box);
    name->setText(title);
    layout->addWidget(name);
    value = new FigureLabel(Fonts::system(11, QFont::DemiBold), Qt::white, box);
    layout->addWidget(value);
    return box;
}

} // namespace

// Only the height is fixed; the bar takes whatever width its layout offers.
SizeBar::SizeBar(const Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setFixedHeight(7);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SizeBar::setSizes(std::int64_t appSize, std::int64_t leftoversSize) {
    appSize_ = appSize;
    leftoversSize_ = leftoversSize;
    update();
}

// No leftovers gives 0. Otherwise the part is proportional, but never under 4 pixels, so tiny
// leftovers stay visible. Example: width 200, app 900, leftovers 100 gives 200 * 100 / 1000 = 20;
// leftovers 1 beside app 1,000,000 gives about 0.0002, raised to 4. The total is at least 1, so a
// zero sum never divides by zero.
double SizeBar::leftoversWidth(double width, std::int64_t appSize, std::int64_t leftoversSize) {
    if (leftoversSize < 1) return 0;
    const double total = static_cast<double>(std::max<std::int64_t>(appSize + leftoversSize, 1));
    return std::max(width * static_cast<double>(leftoversSize) / total, 4.0);
}

void SizeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = this->width();
    const double part = leftoversWidth(width, appSize_, leftoversSize_);
    // The bundle takes what is left after the leftovers part and a 2 pixel gap. Example: width 200
    // and part 20 give an app capsule 178 wide and a leftovers capsule from x 180 to 200. With no
    // leftovers the bundle fills the whole bar.
    const double appWidth = part > 0 ? std::max(0.0, width - part - 2) : width;
    painter.fillPath(Surfaces::capsule(QRectF(0, 0, appWidth, 7)), white(0.85));
    if (part > 0) painter.fillPath(Surfaces::capsule(QRectF(width - part, 0, part, 7)), theme_.highlight);
}

// Intel-only is tested before universal, so an app answering both gets the Intel tag.
QString InspectorView::processorTag(const InstalledApp& app) {
    if (app.isIntelOnly()) return tr("Intel only");
    if (app.isUniversal()) return tr("Universal");
    return tr("Apple silicon");
}

InspectorView::InspectorView(UninstallerModel& model, const AppReport& report, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme) {
    // The panel painted in paintEvent has corners of radius 22; outside them the widget stays
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* summary = new QVBoxLayout;
    summary->setContentsMargins(16, 16, 16, 16);
    summary->setSpacing(12);
    auto* appLine = new QHBoxLayout;
    icon_ = new QLabel(this);
    icon_->setFixedSize(60, 60);
    appLine->addWidget(icon_);
    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    name_ = new NameLabel(Fonts::rounded(18, QFont::Bold), Qt::white, 2, this);
    version_ = label(Fonts::system(11), white(0.6), this);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(4);
    // The tag starts empty; setReport gives it its text and colour.
    processor_ = new Tag(QString(), Qt::white, this);
    appStore_ = new Tag(tr("App Store"), QColor(50, 173, 230), this);
    tags->addWidget(processor_);
    tags->addWidget(appStore_);
    tags->addStretch(1);
    who->addWidget(name_);
    who->addWidget(version_);
    who->addLayout(tags);
    appLine->addLayout(who, 1);
    summary->addLayout(appLine);
    bar_ = new SizeBar(theme, this);
    summary->addWidget(bar_);
    auto* legends = new QHBoxLayout;
    legends->addWidget(legend(white(0.85), tr("App"), appLegend_, this));
    legends->addStretch(1);
    legends->addWidget(legend(theme.highlight, tr("Leftovers"), leftoversLegend_, this));
    summary->addLayout(legends);
    column->addLayout(summary);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 40);"));
    column->addWidget(divider);

    // The margins lie around the label, not in it: a label's own margins
    // are its frame's, which a style change lays anew from its size, and
    // these are more than a label's first size holds.
    tidy_ = new QWidget(this);
    auto* tidyLine = new QHBoxLayout(tidy_);
    tidyLine->setContentsMargins(20, 24, 10, 14);
    tidyLine->setSpacing(6);
    auto* sparkles = new QLabel(tidy_);
    // The symbol is rendered at device pixels and tagged with the same ratio, so it shows 13
    // logical pixels wide and sharp. The ratio is read once, here.
    const qreal ratio = devicePixelRatioF();
    QImage symbol = Symbols::image(QStringLiteral("sparkles"), qRound(13 * ratio), white(0.7));
    symbol.setDevicePixelRatio(ratio);
    sparkles->setPixmap(QPixmap::fromImage(symbol));
    tidyLine->addWidget(sparkles, 0, Qt::AlignVCenter);
    QLabel* tidyText = label(Fonts::system(13), white(0.7), tidy_);
    tidyText->setText(tr("Nothing left around. This app is tidy."));
    tidyLine->addWidget(tidyText, 1);
    column->addWidget(tidy_);
    list_ = new LeftoverList(model, theme, this);
    column->addWidget(list_, 1);

    // Called last, because setReport writes into every widget made above.
    setReport(report);
}

void InspectorView::focusLeftovers() {
    // An empty list takes no focus. Otherwise the first line becomes current when none is.
    if (list_->entries().empty()) return;
    if (!list_->currentIndex().isValid()) list_->setCurrentIndex(list_->model()->index(0, 0));
    // The window is marked as having its focus moved by the keyboard, and focus is given with the
    // Tab reason, as a Tab press would do.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    list_->setFocus(Qt::TabFocusReason);
}

void InspectorView::setReport(const AppReport& report) {
    report_ = report;
    const InstalledApp& app = report.app;
    Icons::show(icon_, app.url, 60);
    name_->setName(QString::fromStdString(app.name));
    // The label is hidden without a version. Its text is only rewritten when there is one, so old
    // text may remain but is not shown.
    version_->setVisible(app.version.has_value());
    if (app.version) version_->setText(tr("Version %1").arg(QString::fromStdString(*app.version)));
    processor_->setText(processorTag(app));
    processor_->setColour(app.isIntelOnly()       ? QColor(255, 149, 0)
                              : app.isUniversal() ? QColor(0, 199, 190)
                                                  : Qt::white);
    appStore_->setVisible(app.isAppStore);
    // The bar, the leftovers legend and the tidy line each read leftoversSize() and leftovers from
    // the same report, so they always agree.
    bar_->setSizes(report.appSize, report.leftoversSize());
    appLegend_->setText(Format::bytes(report.appSize));
    leftoversLegend_->setText(Format::bytes(report.leftoversSize()));
    tidy_->setVisible(report.leftovers.empty());
    // The list keeps its open and closed groups when the report is for the same app, as
    // LeftoverList::setReport decides.
    list_->setReport(report);
}

void InspectorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Surfaces::panel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22);
}

} // namespace brightnook

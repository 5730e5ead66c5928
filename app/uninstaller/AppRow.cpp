/*
 * Builds the Uninstaller's row for one app report, and the check button it holds. The row lays out
 * a check circle, the icon, the name with an Intel tag over the activity line, and the size over
 * the leftovers. setReport fills all of these, while setChecked and setFocused change only the
 * check and the highlight. The row never changes its own selection: clicks and keys only call the
 * onCheck, onFocus, onOpen and onMove callbacks when they are set.
 */
#include "app/uninstaller/AppRow.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Format.h"
#include "app/toolkit/widgets/Controls.h"
#include "app/toolkit/widgets/ListKeys.h"
#include "app/uninstaller/AppListing.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace brightnook {
namespace {

using TextLook::label;
using TextLook::white;

} // namespace

CheckButton::CheckButton(bool isOn, const Theme& theme, qreal size, QWidget* parent)
    : QAbstractButton(parent), circle_(new CheckCircle(isOn, theme, size, this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(circle_->sizeHint());
    circle_->setGeometry(rect());
}

void CheckButton::setOn(bool on) { circle_->setOn(on); }
bool CheckButton::isOn() const { return circle_->isOn(); }
QSize CheckButton::sizeHint() const { return circle_->sizeHint(); }

// The row takes the keyboard; its check circle is reached through it.
AppRow::AppRow(const AppReport& report, const Theme& theme, QWidget* parent) : FocusableRow(parent), theme_(theme) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(11);

    check_ = new CheckButton(false, theme, 22, this);
    // Clicking the circle does not take focus from the row.
    check_->setFocusPolicy(Qt::NoFocus);
    connect(check_, &QAbstractButton::clicked, this, [this] {
        // The click only reports to onCheck; the circle changes only when the owner calls
        // setChecked.
        if (onCheck) onCheck();
    });
    layout->addWidget(check_);

    icon_ = new QLabel(this);
    icon_->setFixedSize(38, 38);
    layout->addWidget(icon_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    name_ = new NameLabel(Fonts::system(14, QFont::DemiBold), Qt::white, 1, this);
    intel_ = new Tag(tr("Intel"), QColor(255, 149, 0), this);
    nameLine->addWidget(name_, 0);
    nameLine->addWidget(intel_, 0);
    // The stretch keeps the name and the tag together at the left.
    nameLine->addStretch(1);
    activity_ = label(Fonts::system(11), white(0.55), this);
    texts->addLayout(nameLine);
    texts->addWidget(activity_);
    // The text column's stretch takes all spare width, so the size column keeps its natural width
    // at the right edge.
    layout->addLayout(texts, 1);
    layout->addSpacing(8);

    auto* sizes = new QVBoxLayout;
    sizes->setSpacing(1);
    size_ = new FigureLabel(Fonts::system(13, QFont::DemiBold), Qt::white, this);
    QColor highlight = theme.highlight;
    // The leftovers figure uses the theme's highlight at 90 % alpha.
    highlight.setAlphaF(0.9f);
    leftovers_ = new FigureLabel(Fonts::system(11), highlight, this);
    size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    leftovers_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizes->addWidget(size_);
    sizes->addWidget(leftovers_);
    layout->addLayout(sizes);

    // Fills every label at once; the check stays off until setChecked is called.
    setReport(report);
}

void AppRow::setReport(const AppReport& report) {
    report_ = report;
    Icons::show(icon_, report.app.url, 38);
    name_->setName(QString::fromStdString(report.app.name));
    intel_->setVisible(report.app.isIntelOnly());
    const auto last = report.lastActivity();
    activity_->setText(
        Format::lastActivity(last ? std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(*last)) : std::nullopt));
    size_->setText(Format::bytes(report.totalSize()));
    // This is the same bound the withLeftovers filter uses, so the +size shows on exactly the rows
    // that filter keeps.
    const bool showsLeftovers = report.leftoversSize() >= AppListing::leftoversFrom;
    leftovers_->setVisible(showsLeftovers);
    if (showsLeftovers) leftovers_->setText(tr("+%1").arg(Format::bytes(report.leftoversSize())));
    // The check circle is named after the app for assistive technology.
    check_->setAccessibleName(name_->text());
}

void AppRow::setChecked(bool checked) {
    check_->setOn(checked);
    // Puts the check state into words for assistive technology.
    check_->setAccessibleDescription(checked ? tr("Selected") : tr("Not selected"));
}

void AppRow::setFocused(bool focused) {
    // Skips the repaint when focus does not change.
    if (focused_ == focused) return;
    focused_ = focused;
    update();
}

// Focus wins over hover: 0.13 against 0.06.
double AppRow::backgroundOpacity() const { return focused_ ? 0.13 : isHovered() ? 0.06 : 0; }

void AppRow::paintEvent(QPaintEvent*) {
    const double opacity = backgroundOpacity();
    const bool ring = showsFocusRing(*this);
    // With no fill and no ring, no painter is created at all.
    if (opacity <= 0 && !ring) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (opacity > 0) painter.fillPath(Surfaces::continuousRect(QRectF(rect()), 12), white(opacity));
    if (ring) {
        painter.setPen(QPen(white(0.47), 1.5));
        // The ring is inset by 1 with a radius of 11, so it follows the fill's 12-radius corners
        // just inside them.
        painter.drawPath(Surfaces::continuousRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11));
    }
}

void AppRow::mousePressEvent(QMouseEvent* event) {
    // Only the left button asks for focus, but every press is accepted so none reaches the parent.
    if (event->button() == Qt::LeftButton && onFocus) onFocus();
    event->accept();
}

void AppRow::keyPressEvent(QKeyEvent* event) {
    // Accepts the key even when the callback is unset, so a key the row handles never reaches the
    // parent.
    const auto call = [&](const std::function<void()>& action) {
        if (action) action();
        event->accept();
    };
    switch (event->key()) {
        case Qt::Key_Space:
            return call(onCheck);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return call(onOpen);
        default:
            // Keys that ListKeys::movesLine accepts go to onMove along with the key itself.
            if (ListKeys::movesLine(event->key()))
                return call([this, key = event->key()] {
                    if (onMove) onMove(key);
                });
            // Any other key goes to QWidget's default handling.
            QWidget::keyPressEvent(event);
    }
}

} // namespace brightnook

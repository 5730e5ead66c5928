/*
 * Draws one sidebar entry for a section as a button: a gradient tile with the section's symbol,
 * then its title, over a rounded fill whose strength follows the selected and hovered flags.
 * setSelected and the enter and leave handlers change those flags and repaint, and paintEvent
 * reads them through fillOpacity each time it runs. Return and Enter click the row the way Space
 * does for the base button.
 */
#include "app/toolkit/widgets/SidebarRow.h"

#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Symbols.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/look/Theme.h"
#include "app/toolkit/widgets/Controls.h"

#include <QKeyEvent>
#include <QPainter>

namespace brightnook {

// WA_Hover lets enter and leave events drive the hover fill. TabFocus lets only the keyboard focus
// the row, not a click. The fixed vertical policy makes the height come from sizeHint.
SidebarRow::SidebarRow(Section section, QWidget* parent) : QAbstractButton(parent), section_(section) {
    setText(title(section));
    setAccessibleName(title(section));
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString SidebarRow::title(Section section) {
    switch (section) {
        case Section::uninstall:
            return tr("Uninstaller");
        case Section::slim:
            return tr("Slim Down");
        case Section::duplicates:
            return tr("Duplicates");
        case Section::map:
            return tr("Disk Map");
    }
    // Reached only for a value outside the listed cases; the row then shows no title.
    return {};
}

QString SidebarRow::symbol(Section section) {
    switch (section) {
        case Section::uninstall:
            return QStringLiteral("trash.fill");
        case Section::slim:
            return QStringLiteral("scissors");
        case Section::duplicates:
            return QStringLiteral("doc.on.doc.fill");
        case Section::map:
            return QStringLiteral("square.grid.2x2.fill");
    }
    return {};
}

void SidebarRow::setSelected(bool selected) {
    // Skips the repaint when the state does not change.
    if (selected == isSelected_) return;
    isSelected_ = selected;
    update();
}

double SidebarRow::fillOpacity() const {
    // Selection wins over hover, so a selected row under the mouse still gets 0.15.
    if (isSelected_) return 0.15;
    if (isHovered_) return 0.07;
    return 0;
}

// The height is the 28-point tile plus 7 above and 7 below, so 42.
QSize SidebarRow::sizeHint() const { return {190, 28 + 2 * 7}; }

void SidebarRow::keyPressEvent(QKeyEvent* event) {
    // Return and Enter choose the row like Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Auto-repeats are skipped so that holding the key clicks once. The event is accepted
        // either way so it does not reach the parent.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    // Space and every other key keep the base button's handling.
    QAbstractButton::keyPressEvent(event);
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With neither flag set the fill is 0 and nothing is painted.
    if (const double fill = fillOpacity(); fill > 0)
        painter.fillPath(Surfaces::continuousRect(rect(), 12), TextLook::white(fill));
    if (showsFocusRing(*this)) {
        painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
        // The half-pixel inset puts the 1-pixel pen inside the row's edge instead of half outside
        // it.
        painter.drawPath(Surfaces::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12));
    }

    // The tile keeps the section's own colours, whatever the window shows.
    const Theme& theme = brightnook::theme(section_);
    // The tile sits 7 in from the left and is centred vertically; at the default height of 42 its
    // top is (42 − 28) / 2 = 7.
    const QRectF tile(7, (height() - 28) / 2.0, 28, 28);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, theme.accent);
    gradient.setColorAt(1, theme.highlight);
    painter.fillPath(Surfaces::continuousRect(tile, 8), gradient);
    // The 14-point symbol is centred on the tile by going 7 up and left from its centre, and is
    // drawn in black at 75 % alpha (191).
    Symbols::paint(painter, QRectF(tile.center() - QPointF(7, 7), QSizeF(14, 14)), symbol(section_),
                   QColor(0, 0, 0, qRound(0.75 * 255)));

    painter.setFont(Fonts::system(14, QFont::DemiBold));
    painter.setPen(QColor(255, 255, 255, 242));
    // The label starts 10 after the tile's right edge (35 + 10 = 45) and keeps a 7 right margin.
    // At the hinted width of 190 that leaves 138.
    const QRectF label(tile.right() + 10, 0, width() - tile.right() - 10 - 7, height());
    // Eliding to the label's width ends a long title in an ellipsis instead of running past the
    // row.
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(label.width())));
}

} // namespace brightnook

#include "app/toolkit/widgets/Alerts.h"

#include "app/toolkit/look/Fonts.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>

namespace brightnook::Alerts {

void fit(QMessageBox& box) {
    if (box.parentWidget()) box.setWindowModality(Qt::WindowModal);
    // The box would add its OK only when shown, with the style's icon on it.
    if (box.buttons().isEmpty()) box.setStandardButtons(QMessageBox::Ok);
    for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());

    auto* heading = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (heading) heading->setFont(Fonts::system(14, QFont::DemiBold));
    if (text) text->setFont(Fonts::system(12.5));

    // QMessageBox sizes itself to its shortest line and ignores a minimum
    // width, so a spacer across its grid holds it open: wide enough for the
    // title (with room for the title bar's buttons), the heading, and the
    // text up to the widest a box is made, where it wraps.
    int wanted = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 150;
    if (heading) wanted = std::max(wanted, heading->fontMetrics().horizontalAdvance(heading->text()));
    if (text) wanted = std::max(wanted, text->fontMetrics().horizontalAdvance(text->text()));
    const int iconSpace =
        box.iconPixmap().isNull() ? 0 : box.iconPixmap().deviceIndependentSize().toSize().width() + 24;
    const int textWidth = std::clamp(wanted, minimumWidth - iconSpace, maximumWidth - iconSpace);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // The text column is the last one; the icon, when there is one, sits before it.
        grid->addItem(new QSpacerItem(textWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(),
                      grid->columnCount() - 1);
    }
    if (text) text->setWordWrap(true);
}

} // namespace brightnook::Alerts

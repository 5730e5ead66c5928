/*
 * Styles scroll bars through a style sheet: a transparent track and page areas, no arrow buttons,
 * and a rounded, translucent white handle that brightens on hover or press.
 */
#include "app/toolkit/widgets/GlassScrollBar.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace brightnook {

void dressGlassScrollBars(QAbstractScrollArea& area) {
    dressGlassScrollBar(*area.verticalScrollBar());
    dressGlassScrollBar(*area.horizontalScrollBar());
}

void dressGlassScrollBar(QScrollBar& bar) {
    bar.setAttribute(Qt::WA_TranslucentBackground);
    // The zero-sized add-line and sub-line remove the arrow buttons, so the handle runs the whole
    // bar. The min-height and min-width keep the handle at least 32 pixels long, however long the
    // content.
    bar.setStyleSheet(QStringLiteral(
        "QScrollBar { background: transparent; border: none; margin: 6px 3px 6px 3px; }"
        "QScrollBar:vertical { width: 12px; }"
        "QScrollBar:horizontal { height: 12px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 56); border-radius: 3px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(255, 255, 255, 110); }"
        "QScrollBar::handle:vertical { min-height: 32px; }"
        "QScrollBar::handle:horizontal { min-width: 32px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
}

} // namespace brightnook

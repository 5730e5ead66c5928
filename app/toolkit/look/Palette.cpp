/*
 * Builds the dark palette and installs it, together with the Fusion style and the default font, on
 * the application object. dark() only returns a palette and changes nothing; apply() changes the
 * running application, in the order style, palette, fonts.
 */
#include "app/toolkit/look/Palette.h"

#include "app/toolkit/look/Fonts.h"

#include <QApplication>
#include <QStyleFactory>

namespace brightnook::Palette {

QColor warning() { return {255, 204, 0}; }

QPalette dark() {
    const QColor window(0x1b, 0x1a, 0x22);
    const QColor base(0x14, 0x13, 0x1a);
    const QColor text(0xf2, 0xf2, 0xf5);
    const QColor muted(0x8a, 0x88, 0x94);
    const QColor highlight(0x8a, 0x5c, 0xf6);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    // lighter(115) gives the window colour at 115% brightness, so alternate rows stand a little
    // apart from Window rather than from Base.
    p.setColor(QPalette::AlternateBase, window.lighter(115));
    p.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x28, 0x33));
    p.setColor(QPalette::ToolTipText, text);
    // White at alpha 110 of 255, so placeholder text takes on the tone of whatever field it lies
    // in.
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x2a, 0x28, 0x33));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x3a, 0x38, 0x44));
    p.setColor(QPalette::Midlight, QColor(0x32, 0x30, 0x3c));
    p.setColor(QPalette::Mid, QColor(0x24, 0x22, 0x2c));
    p.setColor(QPalette::Dark, QColor(0x10, 0x0f, 0x14));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6e, 0xc8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb2, 0x8c, 0xff));
    // setColor without a group sets every group, so only the Disabled group differs here; Active
    // and Inactive keep the full text colour.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x44, 0x42, 0x4c));
    return p;
}

void apply(QApplication& app) {
    // The style is set before the palette because changing the application style resets the
    // palette; if Fusion cannot be created, the current style stays and the palette is still set.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(dark());
    // load() runs before system(13) asks for the default font.
    Fonts::load();
    app.setFont(Fonts::system(13));
}

} // namespace brightnook::Palette

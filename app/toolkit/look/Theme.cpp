/*
 * Builds each of the five palettes once, on first request, as a function-local static, and hands
 * out a reference that stays valid for the rest of the program.
 */
#include "app/toolkit/look/Theme.h"

namespace brightnook {
namespace {

// Copies the nine mesh colours in order. QColor::fromRgb ignores the alpha byte of a QRgb, so
// every colour is opaque.
Theme make(const char* name, QRgb accent, QRgb highlight, std::array<QRgb, 9> mesh) {
    Theme theme;
    theme.name = QString::fromLatin1(name);
    for (std::size_t i = 0; i < mesh.size(); ++i) theme.mesh[i] = QColor::fromRgb(mesh[i]);
    theme.accent = QColor::fromRgb(accent);
    theme.highlight = QColor::fromRgb(highlight);
    return theme;
}

} // namespace

const Theme& Theme::violet() {
    // Built on the first call only; every call returns the same object.
    static const Theme theme =
        make("violet", 0xFF5FA2, 0xFFA25F,
             {0x140A3C, 0x2A0F6E, 0x4B1AA8, 0x1D0F55, 0x6A1FB8, 0xB8298F, 0x2B1270, 0xC42C86, 0xFF7A45});
    return theme;
}

const Theme& Theme::ocean() {
    static const Theme theme =
        make("ocean", 0x35E0C8, 0x9CF27A,
             {0x04203F, 0x063E66, 0x0A6A8C, 0x062B52, 0x0B7C9C, 0x14B8A6, 0x0A3D5F, 0x12A08F, 0x7BE3A6});
    return theme;
}

const Theme& Theme::amber() {
    static const Theme theme =
        make("amber", 0xFFB547, 0xFF7B5C,
             {0x2A1206, 0x5C2410, 0x8F3B12, 0x3D1A0B, 0xB4561A, 0xE08A2C, 0x6B2A12, 0xD9792A, 0xFFC857});
    return theme;
}

const Theme& Theme::cosmos() {
    static const Theme theme =
        make("cosmos", 0x6EC8FF, 0xB28CFF,
             {0x060B26, 0x0D1A4F, 0x1B2F86, 0x0A1440, 0x2A3FB0, 0x5B4FD6, 0x101E5C, 0x3C6FE0, 0x6EC8FF});
    return theme;
}

const Theme& Theme::mint() {
    static const Theme theme =
        make("mint", 0x7CFFCB, 0xFFE27A,
             {0x053B2F, 0x0A6B52, 0x11A37F, 0x0A5A4A, 0x18C29C, 0x6BE5B0, 0x0F7F6B, 0x4FD9B0, 0xA6F2C8});
    return theme;
}

} // namespace brightnook

// How a list's scroll bar on a glass panel looks, read from its pixels: a
// thin light capsule with the panel showing through around it, no grey
// track and no arrow buttons.
#pragma once

#include <QColor>
#include <QImage>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace brightnook::test {

// `bar` is vertical and visible, with a range to scroll; it is scrolled to
// the top (its handle there) and read.
inline void expectGlassScrollBar(QScrollBar& bar) {
    ASSERT_TRUE(bar.isVisible());
    ASSERT_GT(bar.maximum(), 0);
    bar.setValue(0);
    const QImage image = bar.grab().toImage();
    const auto at = [&](int y) { return image.pixelColor(QPoint(bar.width() / 2, y) * image.devicePixelRatio()); };
    // Near the bottom, where a grey bar has its track and arrow: the panel shows through.
    const QColor below = at(bar.height() - 4);
    EXPECT_LT(below.alpha(), 24) << below.name(QColor::HexArgb).toStdString();
    // The handle: white, faint.
    const QColor handle = at(24);
    EXPECT_GT(handle.alpha(), 24) << handle.name(QColor::HexArgb).toStdString();
    EXPECT_LT(handle.alpha(), 160) << handle.name(QColor::HexArgb).toStdString();
    EXPECT_GT(handle.lightness(), 200) << handle.name(QColor::HexArgb).toStdString();
    EXPECT_LE(bar.width(), 12);
}

} // namespace brightnook::test

/*
 * Checks that SmallBlends splits an area into short bands, and that its banded drawImage and
 * fillRect paint the same pixels as single QPainter calls.
 */
#include "app/toolkit/look/SmallBlends.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brightnook {
namespace {

// A region with several rectangles on the same rows, as a few glitter flakes make.
QRegion scattered() {
    QRegion region;
    // Neighbouring rectangles share rows, e.g. i=0 spans rows 5 to 204 and i=1 spans rows 34 to
    // 220, so the region holds several rectangles per row.
    for (int i = 0; i < 7; ++i) region += QRect(10 + 37 * i, 5 + 29 * i, 30 + 11 * i, 200 - 13 * i);
    return region;
}

QImage translucentPicture(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, 90, 40 + (x + y) % 200));
    return image;
}

QImage canvas() {
    QImage image(320, 260, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 60, 120));
    return image;
}

TEST(SmallBlends, BandsCoverTheAreaOnceInShortPieces) {
    // The empty region must yield no bands.
    for (const QRegion& area : {QRegion(0, 0, 50, 300), QRegion(3, 4, 10, 64), scattered(), QRegion()}) {
        QRegion covered;
        int pixels = 0;
        for (const QRect& band : SmallBlends::bands(area, 64)) {
            EXPECT_LE(band.height(), 64);
            EXPECT_TRUE(std::any_of(area.begin(), area.end(), [&](const QRect& r) { return r.contains(band); }));
            covered += band;
            pixels += band.width() * band.height();
        }
        EXPECT_EQ(covered, area);
        int wanted = 0;
        for (const QRect& r : area) wanted += r.width() * r.height();
        // Together with covered equalling area, a matching pixel count means no two bands overlap.
        EXPECT_EQ(pixels, wanted);
    }
}

// The same pixels as one large call, inside what the painter may paint.
TEST(SmallBlends, PaintLikeOneLargeCall) {
    const QImage picture = translucentPicture(QSize(300, 240));
    // Offset by (8, 9), the target ends at 308 by 249, inside the 320 by 260 canvas.
    const QRect target(8, 9, 300, 240);
    const QColor dim(0, 0, 0, 46);
    for (const bool clipped : {false, true}) {
        QImage plain = canvas(), banded = canvas();
        {
            // The painters end with the block, before the images are compared.
            QPainter a(&plain), b(&banded);
            if (clipped) {
                a.setClipRegion(scattered());
                b.setClipRegion(scattered());
            }
            a.drawImage(target.topLeft(), picture);
            a.fillRect(target, dim);
            SmallBlends::drawImage(b, target, picture);
            SmallBlends::fillRect(b, target, dim);
        }
        EXPECT_EQ(plain, banded) << clipped;
    }
}

} // namespace
} // namespace brightnook

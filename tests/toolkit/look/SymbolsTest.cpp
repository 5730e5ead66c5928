/*
 * Checks that every name Symbols::names lists resolves to an image, that an unknown name gives a
 * null image, and that a requested colour tints each fully opaque pixel exactly. A second test
 * sums alpha as "ink" and requires each sidebar glyph to reach 60 percent of the solid trash
 * glyph.
 */
#include "app/toolkit/look/Symbols.h"

#include <QImage>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

TEST(SymbolsTest, EveryNameHasAnIconAndTints) {
    const QStringList names = Symbols::names();
    EXPECT_GE(names.size(), 10);
    for (const QString& name : names) EXPECT_TRUE(Symbols::exists(name)) << name.toStdString();
    EXPECT_FALSE(Symbols::exists(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Symbols::image(QStringLiteral("no.such.symbol"), 16, Qt::white).isNull());

    const QImage red = Symbols::image(QStringLiteral("trash.fill"), 32, QColor(255, 0, 0));
    ASSERT_FALSE(red.isNull());
    int opaque = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QColor c = red.pixelColor(x, y);
            // Antialiased edge pixels with partial alpha are skipped; only full-alpha pixels must
            // equal the tint.
            if (c.alpha() == 255) {
                ++opaque;
                EXPECT_EQ(c.rgb(), QColor(255, 0, 0).rgb());
            }
        }
    // More than 100 of the 1024 pixels must be opaque, so a nearly blank image cannot pass.
    EXPECT_GT(opaque, 100);
}

// The sidebar's glyphs are solid alike: none is a thin outline beside the others.
TEST(SymbolsTest, SidebarGlyphsHaveOneWeight) {
    auto ink = [](const QString& name) {
        const QImage image = Symbols::image(name, 28, Qt::white);
        // Summing alphaF measures coverage in pixels: a fully opaque 28×28 image would score 784.
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).alphaF();
        return sum;
    };
    const double solid = ink(QStringLiteral("trash.fill"));
    for (const char* name : {"scissors", "doc.on.doc.fill", "square.grid.2x2.fill"})
        EXPECT_GT(ink(QLatin1String(name)), 0.6 * solid) << name;
}

} // namespace
} // namespace brightnook

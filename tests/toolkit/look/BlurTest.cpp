/*
 * Checks Blur::boxBlur on single-channel masks and premultiplied colour images. The edge rule
 * decides whether a uniform mask fades toward its border, and a radius of 0 leaves an image as it
 * was. Blurring a colour image gives each channel the same result as blurring that channel alone,
 * and a single bright column spreads evenly to both sides.
 */
#include "app/toolkit/look/Blur.h"

#include <QImage>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

// Builds a mask of the given size with every pixel set to `value`.
QImage filledMask(int width, int height, uchar value) {
    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) mask.scanLine(y)[x] = value;
    return mask;
}

TEST(Blur, TheEdgeRuleDecidesWhetherTheBorderFades) {
    using Blur::Edge;
    for (const Edge edge : {Edge::extend, Edge::transparent}) {
        // Three boxes of half-width 3 reach 9 pixels: the middle lies further in than that.
        QImage mask = filledMask(41, 31, 200);
        Blur::boxBlur(mask, 3, edge);
        // The centre (20, 15) lies at least 15 pixels from every border, beyond the 9 the blur
        // reaches, so it keeps its value under either rule.
        EXPECT_EQ(mask.scanLine(15)[20], 200) << int(edge);
        const uchar corners[] = {mask.scanLine(0)[0], mask.scanLine(0)[40], mask.scanLine(30)[0],
                                 mask.scanLine(30)[40]};
        for (const uchar corner : corners) {
            EXPECT_EQ(corner, corners[0]) << int(edge); // the same on every side
            // Extending repeats the border pixels outward, so a uniform mask stays 200 everywhere;
            // with a transparent edge, zeros are drawn in and the corners drop below 100.
            if (edge == Edge::extend)
                EXPECT_EQ(corner, 200);
            else
                EXPECT_LT(corner, 100);
        }
    }
}

TEST(Blur, EachChannelIsBlurredOnItsOwnAndSmallRadiiChangeNothing) {
    // Four different patterns in the four bytes of every pixel.
    QImage colour(23, 17, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, qRgba((x * 37) % 200, (y * 53) % 200, x == 11 ? 200 : 0, 200));
    QImage unchanged = colour;
    Blur::boxBlur(unchanged, 0, Blur::Edge::extend);
    EXPECT_EQ(unchanged, colour);

    QImage blurred = colour;
    Blur::boxBlur(blurred, 2, Blur::Edge::extend);
    // Copies one channel of a colour image, picked by `of`, into a mask of the same size.
    const auto channel = [](const QImage& image, int (*of)(QRgb)) {
        QImage mask(image.size(), QImage::Format_Alpha8);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) mask.scanLine(y)[x] = uchar(of(image.pixel(x, y)));
        return mask;
    };
    int (*const channels[])(QRgb) = {&qRed, &qGreen, &qBlue, &qAlpha};
    for (int (*of)(QRgb) : channels) {
        QImage alone = channel(colour, of);
        Blur::boxBlur(alone, 2, Blur::Edge::extend);
        EXPECT_EQ(channel(blurred, of), alone);
    }
    // A single bright column spreads evenly to both sides.
    for (int y = 0; y < blurred.height(); ++y)
        for (int d = 1; d <= 6; ++d) EXPECT_EQ(qBlue(blurred.pixel(11 - d, y)), qBlue(blurred.pixel(11 + d, y))) << d;
    // The column itself stays brighter than pixels two columns away.
    EXPECT_GT(qBlue(blurred.pixel(11, 8)), qBlue(blurred.pixel(13, 8)));
}

} // namespace
} // namespace brightnook

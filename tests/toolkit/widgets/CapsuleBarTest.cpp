#include "app/toolkit/widgets/CapsuleBar.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace brightnook {
namespace {

class CountingFan final : public PictureFan {
public:
    using PictureFan::setCount;
    std::vector<int> painted;

protected:
    QPainterPath outline(const QRectF& rect) const override {
        QPainterPath path;
        path.addRect(rect);
        return path;
    }
    void paintPicture(QPainter&, int index, const QRectF& place) override {
        painted.push_back(index);
        EXPECT_EQ(place, QRectF(index * step, 4, side, side));
    }
};

// However many things are checked, the fan shows the first four at most,
// painted back to front so the first lies on top, in a frame that fits them.
TEST(PictureFan, ShowsTheFirstFourAtMostWithTheFirstOnTop) {
    struct Case {
        int count, width;
        std::vector<int> painted;
    };
    const Case cases[] = {
        {0, 34, {}}, {1, 34, {0}}, {2, 52, {1, 0}}, {4, 88, {3, 2, 1, 0}}, {7, 88, {3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        CountingFan fan;
        fan.setCount(c.count);
        EXPECT_EQ(fan.size(), QSize(c.width, 42)) << c.count;
        EXPECT_EQ(PictureFan::widthFor(c.count), c.width) << c.count;
        QImage image(fan.size(), QImage::Format_ARGB32_Premultiplied);
        fan.render(&image);
        EXPECT_EQ(fan.painted, c.painted) << c.count;
    }
}

} // namespace
} // namespace brightnook

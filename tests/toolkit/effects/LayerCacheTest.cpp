// The kept picture of a translucent layer over a moving background, in a
// shown window: the background's frames do not repaint the layer's
// children; a change inside the layer does, and is what the window shows.
#include "app/toolkit/effects/LayerCache.h"

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace brightnook {
namespace {

// Fills itself with one colour and counts its paints.
class Patch final : public QWidget {
public:
    Patch(QColor colour, QWidget* parent) : QWidget(parent), colour(colour) {}
    QColor colour;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), colour);
    }
};

class LayerCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 120);
        beneath->setGeometry(window.rect());
        beneath->setAttribute(Qt::WA_OpaquePaintEvent);
        layer->setGeometry(window.rect());
        layer->setAttribute(Qt::WA_TranslucentBackground);
        layer->setGraphicsEffect(cache);
        child->setGeometry(20, 20, 60, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A repaint of the whole window takes the picture.
        ASSERT_TRUE(QTest::qWaitFor([&] { return cache->renders() > 0; }, 5000));
    }
    // Repaints the background and waits until it has been painted.
    void backgroundFrame() {
        const int before = beneath->paints;
        beneath->update();
        ASSERT_TRUE(QTest::qWaitFor([&] { return beneath->paints > before; }, 5000));
    }

    QWidget window;
    Patch* beneath = new Patch(Qt::darkBlue, &window);
    QWidget* layer = new QWidget(&window);
    LayerCache* cache = new LayerCache(layer);
    Patch* child = new Patch(Qt::red, layer);
};

TEST_F(LayerCacheTest, BackgroundFramesLayThePictureDown) {
    ASSERT_TRUE(cache->isValid());
    const int paints = child->paints;
    const int renders = cache->renders();
    for (int frame = 0; frame < 3; ++frame) backgroundFrame();
    EXPECT_EQ(child->paints, paints);
    EXPECT_EQ(cache->renders(), renders);
    EXPECT_GE(cache->reuses(), 3);
    // What is laid down is the layer as it is.
    EXPECT_EQ(window.grab().toImage().pixelColor(30, 30), QColor(Qt::red));
}

TEST_F(LayerCacheTest, ALayerReachingPastTheWindowsEdgeIsKeptToo) {
    // As the menu bar does, with a margin hidden beyond the left edge.
    layer->setGeometry(-2, 2, window.width() + 4, window.height() - 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->isValid(); }, 5000));
    const int paints = child->paints;
    for (int frame = 0; frame < 3; ++frame) backgroundFrame();
    EXPECT_EQ(child->paints, paints);
    EXPECT_EQ(window.grab().toImage().pixelColor(30, 30), QColor(Qt::red));
}

TEST_F(LayerCacheTest, AChangeInsideRepaintsAndIsTakenAgain) {
    child->colour = Qt::green;
    child->update();
    EXPECT_FALSE(cache->isValid());
    const int paints = child->paints;
    ASSERT_TRUE(QTest::qWaitFor([&] { return child->paints > paints; }, 5000));
    // The next repaint of the whole layer takes the new picture.
    const int renders = cache->renders();
    backgroundFrame();
    EXPECT_GT(cache->renders(), renders);
    EXPECT_TRUE(cache->isValid());
    EXPECT_EQ(window.grab().toImage().pixelColor(30, 30), QColor(Qt::green));
    const int after = child->paints;
    backgroundFrame();
    EXPECT_EQ(child->paints, after);
}

TEST_F(LayerCacheTest, ALiveWidgetsFramesLeaveThePictureAlone) {
    auto* live = new Patch(Qt::yellow, layer);
    live->setGeometry(100, 20, 60, 40);
    live->show();
    // The first frame takes the picture again, without the live widget in it.
    LayerCache::repaintLive(*live);
    backgroundFrame();
    ASSERT_TRUE(cache->isValid());
    const int renders = cache->renders();
    const int still = child->paints;
    for (const QColor colour : {Qt::cyan, Qt::magenta, Qt::white}) {
        live->colour = colour;
        const int paints = live->paints;
        LayerCache::repaintLive(*live);
        ASSERT_TRUE(QTest::qWaitFor([&] { return live->paints > paints; }, 5000));
        EXPECT_TRUE(cache->isValid());
        EXPECT_EQ(window.grab().toImage().pixelColor(130, 40), colour);
        backgroundFrame();
    }
    // Neither its frames nor the background's painted the rest of the layer.
    EXPECT_EQ(cache->renders(), renders);
    EXPECT_EQ(child->paints, still);
    const QImage shown = window.grab().toImage();
    EXPECT_EQ(shown.pixelColor(130, 40), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(30, 30), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(190, 110), QColor(Qt::darkBlue));
}

TEST_F(LayerCacheTest, ALayerThatChangesBeforeEveryFrameIsPaintedDirectly) {
    const int renders = cache->renders();
    for (int frame = 0; frame < 6; ++frame) {
        child->update();
        backgroundFrame();
    }
    // Two pictures that went unused are enough to stop taking them.
    EXPECT_LE(cache->renders(), renders + 2);
    // Once the layer stands still, a picture is kept again.
    for (int frame = 0; frame < 12; ++frame) backgroundFrame();
    EXPECT_TRUE(cache->isValid());
    const int reuses = cache->reuses();
    backgroundFrame();
    EXPECT_GT(cache->reuses(), reuses);
}

} // namespace
} // namespace brightnook

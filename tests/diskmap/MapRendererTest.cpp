/*
 * Checks the map renderer on trees built by hand. A full render is sampled pixel by pixel against
 * each tile's expected colour. Sizes below one pixel, a NaN ratio and a cancel flag set in advance
 * must give a null image. The helpers pathRect, cornerRadius, hasCushion, fillColour and labelFor
 * are checked against tables of tile rectangles. near and pixelAt turn a point in layout units
 * into a device pixel and compare colours channel by channel. KnownTree supplies large tiles of
 * several kinds, so each can be sampled below its label.
 */
#include "app/diskmap/MapLook.h"
#include "app/diskmap/MapRenderer.h"

#include "support/DiskTrees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace brightnook {
namespace {

using test::file;
using test::folder;
using Kind = DiskNode::Kind;

::testing::AssertionResult near(QColor got, QColor want, int tolerance) {
    // Each channel may differ by up to the tolerance, but alpha must be exactly 255, so a
    // translucent pixel fails even when its red, green and blue match.
    const int dr = std::abs(got.red() - want.red()), dg = std::abs(got.green() - want.green()),
              db = std::abs(got.blue() - want.blue());
    if (dr <= tolerance && dg <= tolerance && db <= tolerance && got.alpha() == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.name(QColor::HexArgb).toStdString() << ", want "
                                         << want.name().toStdString();
}

// Layout units are scaled by the image's pixel ratio and truncated: x 0.9 at ratio 2 reads device
// column 1.
QColor pixelAt(const QImage& image, double x, double y) {
    const double scale = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// A small tree whose tiles are all large: each kind once, and a folder inside.
struct KnownTree {
    std::shared_ptr<DiskNode> video = file("film.mkv", 4'000'000);
    std::shared_ptr<DiskNode> photo = file("photo.png", 2'000'000);
    std::shared_ptr<DiskNode> small = test::smallFiles(1'000'000, 40);
    std::shared_ptr<DiskNode> report = file("report.pdf", 1'500'000);
    std::shared_ptr<DiskNode> docs = folder("docs", {report});
    std::shared_ptr<DiskNode> root = folder("/home/u", {video, photo, small, docs});
    // addUnseen gives the root an unseen child; unseen() finds it by kind and returns null if
    // there is none.
    KnownTree() { root->addUnseen(1'200'000); }
    const DiskNode* unseen() const {
        for (const auto& child : root->children)
            if (child->kind == Kind::unseen) return child.get();
        return nullptr;
    }
};

TEST(MapRenderer, PaintsEachTileInItsColourAtThePixelRatio) {
    KnownTree tree;
    // A 600 by 400 layout rendered at ratio 2 must give a 1200 by 800 image.
    const auto layout = MapLayout::build(tree.root, 600, 400);
    ASSERT_TRUE(layout);
    // Drawn off the GUI thread, as the canvas does.
    QImage image;
    // Joined before any check, so the image is fully written before it is read.
    std::thread worker([&] { image = MapRenderer::render(*layout, 2); });
    worker.join();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.size(), QSize(1200, 800));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);

    struct Expectation {
        const DiskNode* node;
        QColor colour;
        int tolerance;
    };
    // Plain tiles allow 6 per channel; the unseen tile allows 20 because its hatch lies over the
    // sampled colour.
    const Expectation expectations[] = {
        {tree.video.get(), kindColour(FileKind::video), 6},
        {tree.photo.get(), kindColour(FileKind::image), 6},
        {tree.report.get(), kindColour(FileKind::document), 6},
        {tree.small.get(), QColor::fromRgbF(0.33f, 0.36f, 0.43f), 6},
        {tree.unseen(), QColor::fromRgbF(0.09f, 0.10f, 0.16f), 20}, // under the hatch
    };
    for (const Expectation& e : expectations) {
        const MapTile* tile = layout->tile(*e.node);
        ASSERT_NE(tile, nullptr);
        ASSERT_EQ(tile->node, e.node);
        // Sampled at the tile's centre column, at least 40 units down so label lines are skipped:
        // a tile 60 high is read at y + 40, not y + 30.
        const MapRect& r = tile->rect;
        // Below the label lines, in the middle of the tile.
        EXPECT_TRUE(near(pixelAt(image, r.x + r.width / 2, r.y + std::max(r.height / 2, 40.0)), e.colour, e.tolerance))
            << (e.node->name.empty() ? "gathered" : e.node->name);
    }
    // Folders show their shade in their margins: depth 1 is lighter than the focus.
    const MapTile* docs = layout->tile(*tree.docs);
    ASSERT_NE(docs, nullptr);
    // A depth-one folder's margin is read 1.2 units inside its left edge. The root's margin is
    // read at x 0.9, inside the image's left edge.
    const QColor depthOne = MapRenderer::fillColour(*tree.docs, 1);
    EXPECT_TRUE(near(pixelAt(image, docs->rect.x + 1.2, docs->rect.y + docs->rect.height / 2), depthOne, 2));
    EXPECT_TRUE(near(pixelAt(image, 0.9, 200), MapRenderer::fillColour(*tree.root, 0), 2));
    EXPECT_GT(depthOne.lightness(), MapRenderer::fillColour(*tree.root, 0).lightness());
}

TEST(MapRenderer, NoImageBelowOnePixelOrWhenCancelled) {
    KnownTree tree;
    // The rule is width or height times ratio below one: 0.4 × 2 = 0.8 and 0.9 × 1 give no image,
    // while 0.5 × 2 = 1 does. 10.75 × 1.5 = 16.125 gives 16 pixels.
    EXPECT_TRUE(MapRenderer::render(*MapLayout::build(tree.root, 0.4, 300), 2).isNull());
    EXPECT_TRUE(MapRenderer::render(*MapLayout::build(tree.root, 300, 0.9), 1).isNull());
    EXPECT_FALSE(MapRenderer::render(*MapLayout::build(tree.root, 0.5, 300), 2).isNull());
    EXPECT_EQ(MapRenderer::render(*MapLayout::build(tree.root, 10.75, 10.75), 1.5).size(), QSize(16, 16));
    EXPECT_TRUE(MapRenderer::render(*MapLayout::build(tree.root, 300, 200), std::nan("")).isNull());
    // Set before the call, so render must give up and return a null image.
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(MapRenderer::render(*MapLayout::build(tree.root, 300, 200), 1, &cancelled).isNull());
}

TEST(MapRenderer, ShapesOfATile) {
    struct Case {
        MapRect tile;
        MapRect path;
        double radius;
    };
    // The path is inset by 0.5 on each side only once the tile is wider than 3. The radius these
    // cases fit is a quarter of the path's shorter side, 0 below 1 and capped at 3: 4 / 4 = 1, and
    // 49 / 4 = 12.25 gives 3.
    const Case cases[] = {
        {{0, 0, 3, 3}, {0, 0, 3, 3}, 0},                 // not inset; radius 0.75: square corners
        {{0, 0, 3.01, 3.01}, {0.5, 0.5, 2.01, 2.01}, 0}, // inset
        {{0, 0, 4.9, 10}, {0.5, 0.5, 3.9, 9}, 0},        // 0.975: square corners
        {{0, 0, 5, 10}, {0.5, 0.5, 4, 9}, 1},
        {{10, 10, 100, 50}, {10.5, 10.5, 99, 49}, 3}, // never above 3
    };
    for (const Case& c : cases) {
        const MapRect path = MapRenderer::pathRect(c.tile);
        EXPECT_NEAR(path.x, c.path.x, 1e-9);
        EXPECT_NEAR(path.width, c.path.width, 1e-9);
        EXPECT_NEAR(path.height, c.path.height, 1e-9);
        EXPECT_NEAR(MapRenderer::cornerRadius(path), c.radius, 1e-9) << c.tile.width;
    }
    // Only files and small files get a cushion, and only when both sides are at least 6; folders
    // and unseen space never do, whatever their size.
    EXPECT_TRUE(MapRenderer::hasCushion(Kind::file, {0, 0, 6, 6}));
    EXPECT_FALSE(MapRenderer::hasCushion(Kind::file, {0, 0, 20, 5.99}));
    EXPECT_TRUE(MapRenderer::hasCushion(Kind::smallFiles, {0, 0, 6, 6}));
    EXPECT_FALSE(MapRenderer::hasCushion(Kind::folder, {0, 0, 60, 60}));
    EXPECT_FALSE(MapRenderer::hasCushion(Kind::unseen, {0, 0, 60, 60}));

    auto deep = folder("d", {});
    const QColor seven = MapRenderer::fillColour(*deep, 7);
    // The colour at depth 12 equals the colour at depth 7. Red is checked to within one 8-bit
    // step.
    EXPECT_EQ(MapRenderer::fillColour(*deep, 12), seven); // J stops growing at depth 7
    EXPECT_NEAR(seven.redF(), 0.264, 1.0 / 255);
}

TEST(MapRenderer, LabelThresholds) {
    using Label = MapRenderer::Label;
    struct Case {
        Kind kind;
        MapRect tile;
        std::optional<Label> label;
    };
    // Folders and packages need 46 by 34, files 56 by 16, small files 70 wide and unseen space 90
    // wide. The label is inset from the tile's own origin: the package at 10, 20 gets a label at
    // 15, 22, 90 wide and 13 high. A file adds its size only at height 30, not at 16.
    const Case cases[] = {
        {Kind::folder, {0, 0, 46, 34}, Label{{5, 2, 36, 13}, true, false, true}},
        {Kind::folder, {0, 0, 45.9, 34}, std::nullopt},
        {Kind::package, {0, 0, 46, 33.9}, std::nullopt},
        {Kind::package, {10, 20, 100, 50}, Label{{15, 22, 90, 13}, true, false, true}},
        {Kind::file, {0, 0, 56, 16}, Label{{4, 3, 48, 10}, false, true, false}},
        {Kind::file, {0, 0, 56, 30}, Label{{4, 3, 48, 24}, true, true, false}},
        {Kind::file, {0, 0, 55.9, 40}, std::nullopt},
        {Kind::file, {0, 0, 80, 15.9}, std::nullopt},
        {Kind::smallFiles, {0, 0, 70, 16}, Label{{4, 3, 62, 10}, false, false, false}},
        {Kind::smallFiles, {0, 0, 69.9, 40}, std::nullopt},
        {Kind::unseen, {0, 0, 90, 30}, Label{{6, 4, 78, 22}, true, false, false}},
        {Kind::unseen, {0, 0, 89, 300}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " " << c.tile.width << " x " << c.tile.height);
        const auto got = MapRenderer::labelFor(c.kind, c.tile);
        // Asserted, so a label that is missing or unexpected stops the case before got or c.label
        // is dereferenced.
        ASSERT_EQ(got.has_value(), c.label.has_value());
        if (got) {
            EXPECT_NEAR(got->rect.x, c.label->rect.x, 1e-9);
            EXPECT_NEAR(got->rect.y, c.label->rect.y, 1e-9);
            EXPECT_NEAR(got->rect.width, c.label->rect.width, 1e-9);
            EXPECT_NEAR(got->rect.height, c.label->rect.height, 1e-9);
            EXPECT_EQ(got->withSize, c.label->withSize);
            EXPECT_EQ(got->dark, c.label->dark);
            EXPECT_EQ(got->bold, c.label->bold);
        }
    }
}

} // namespace
} // namespace brightnook

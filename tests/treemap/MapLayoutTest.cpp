#include "core/treemap/MapLayout.h"

#include "support/DiskTrees.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

using test::file;
using test::folder;
using Kind = DiskNode::Kind;

struct ContentCase {
    MapRect tile;
    std::optional<MapRect> content;
};

TEST(MapLayout, ContentRectangles) {
    const ContentCase cases[] = {
        {{10, 20, 46, 34}, MapRect{12, 36, 42, 16}}, // the header strip from 46 × 34 on
        {{0, 0, 300, 200}, MapRect{2, 16, 296, 182}},
        {{0, 0, 45.9, 34}, MapRect{1, 1, 43.9, 32}}, // one short: the 1-point inset
        {{0, 0, 46, 33.9}, MapRect{1, 1, 44, 31.9}},
        {{5, 5, 8, 8}, MapRect{6, 6, 6, 6}},
        {{0, 0, 7.9, 40}, std::nullopt}, // too small to subdivide
        {{0, 0, 40, 7.9}, std::nullopt},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tile.width << " x " << c.tile.height);
        const auto got = MapLayout::content(c.tile);
        ASSERT_EQ(got.has_value(), c.content.has_value());
        if (got) {
            EXPECT_NEAR(got->x, c.content->x, 1e-9);
            EXPECT_NEAR(got->y, c.content->y, 1e-9);
            EXPECT_NEAR(got->width, c.content->width, 1e-9);
            EXPECT_NEAR(got->height, c.content->height, 1e-9);
        }
    }
}

TEST(MapLayout, WhatGetsSubdivided) {
    // A file focus is one tile.
    auto lone = file("a.bin", 100);
    auto fileMap = MapLayout::build(lone, 300, 200);
    ASSERT_TRUE(fileMap);
    EXPECT_EQ(fileMap->tileCount(), 1u);
    EXPECT_EQ(fileMap->root().rect, (MapRect{0, 0, 300, 200}));

    // A package is opened like a folder; children of 0 bytes get no tile.
    auto tree = folder("/r",
                       {folder("App.app", {file("bin", 600), file("res", 300)}, Kind::package),
                        folder("empty", {file("z1", 0), file("z2", 0)})});
    auto map = MapLayout::build(tree, 400, 300);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->root().children.size(), 1u); // "empty" has 0 bytes
    const MapTile& package = map->root().children[0];
    EXPECT_EQ(package.node->name, "App.app");
    EXPECT_EQ(package.children.size(), 2u);
    for (const MapTile& child : package.children) {
        EXPECT_TRUE(child.children.empty());
        const auto content = MapLayout::content(package.rect);
        EXPECT_GE(child.rect.x, content->x - 1e-9);
        EXPECT_LE(child.rect.maxY(), content->maxY() + 1e-9);
    }

    auto zeros = folder("/z", {file("z1", 0), file("z2", 0)});
    zeros->size = 1; // a folder with bytes of its own but no sized child
    EXPECT_TRUE(MapLayout::build(zeros, 400, 300)->root().children.empty());
}

TEST(MapLayout, TilesNarrowerThanOneAndAHalfPointsGetNoPlace) {
    // In a 32 × 8 map the content is 30 × 6; the second child's column is
    // 6 × size ÷ 180 points wide.
    struct Case {
        std::int64_t big, small;
        std::size_t tiles;
    };
    for (const Case c : {Case{171, 9, 2}, Case{17106, 894, 1}}) {
        auto tree = folder("/r", {file("big", c.big), file("small", c.small)});
        auto map = MapLayout::build(tree, 32, 8);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->root().children.size(), c.tiles) << c.small;
        for (const MapTile& tile : map->root().children) {
            EXPECT_GE(tile.rect.width, 1.5);
            EXPECT_GE(tile.rect.height, 1.5);
        }
    }
}

// The budget is tested once per folder, before its children are placed: a
// folder that passes places all of its children even past zero.
TEST(MapLayout, BudgetIsSpentOnTheBiggestFoldersFirst) {
    auto many = folder("many", {});
    for (int i = 0; i < 1000; ++i) {
        auto sub = folder("sub" + std::to_string(i), {file("f", 1000)});
        sub->parent = many;
        many->children.push_back(sub);
        many->size += sub->size;
    }
    auto later = folder("later", {file("g", 100000)});
    auto tree = folder("/r", {many, later});

    auto tight = MapLayout::build(tree, 1200, 900, 2);
    ASSERT_TRUE(tight);
    ASSERT_EQ(tight->root().children.size(), 2u);
    const MapTile& manyTile = tight->root().children[0];
    ASSERT_EQ(manyTile.node, many.get());
    EXPECT_EQ(manyTile.children.size(), 1000u);
    for (const MapTile& sub : manyTile.children) EXPECT_TRUE(sub.children.empty());
    EXPECT_TRUE(tight->root().children[1].children.empty());
    EXPECT_EQ(tight->tileCount(), 1003u);

    auto ample = MapLayout::build(tree, 1200, 900);
    EXPECT_EQ(ample->tileCount(), 1003u + 1000u + 1u);
}

// Builds reuse their working lists: a layout stays as it was built when
// larger and smaller ones are built after it, and each holds only its own tiles.
TEST(MapLayout, LayoutsBuiltOneAfterAnotherStayApart) {
    auto wide = folder("/wide", {});
    for (int i = 0; i < 5000; ++i) {
        auto child = file("f" + std::to_string(i), 5000 - i);
        child->parent = wide;
        wide->children.push_back(child);
        wide->size += child->size;
    }
    auto small = folder("/small", {file("a", 3), file("b", 1)});

    const auto first = MapLayout::build(small, 100, 60);
    const std::vector<MapTile> firstTiles(first->root().children.begin(), first->root().children.end());
    const auto big = MapLayout::build(wide, 1200, 900);
    const auto again = MapLayout::build(small, 100, 60);
    ASSERT_TRUE(first && big && again);
    EXPECT_GT(big->tileCount(), 1000u);
    for (const auto* map : {&*first, &*again}) {
        ASSERT_EQ(map->tileCount(), 3u);
        ASSERT_EQ(map->root().children.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(map->root().children[i].node, firstTiles[i].node);
            EXPECT_EQ(map->root().children[i].rect, firstTiles[i].rect);
        }
    }
    EXPECT_EQ(first->root().children[0].node->name, "a");
    for (const MapTile& tile : big->root().children) EXPECT_EQ(tile.node->parent.lock(), wide);
}

TEST(MapLayout, TileOfANodeFollowsItsLineage) {
    auto tiny = file("tiny", 1);
    auto docs = folder("docs", {file("big", 1'000'000), tiny});
    auto tree = folder("/home/u", {docs, file("other", 500'000)});
    auto map = MapLayout::build(docs, 300, 200);
    ASSERT_TRUE(map);

    EXPECT_EQ(map->tile(*docs), &map->root());
    EXPECT_EQ(map->tile(*tree), nullptr); // outside the focus
    const MapTile* big = map->tile(*docs->children[0]);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->node, docs->children[0].get());
    EXPECT_EQ(map->tile(*tiny), &map->root()); // no tile of its own: its folder's
    EXPECT_EQ(map->tree().get(), tree.get());
}

TEST(MapLayout, HitFindsTheDeepestTileAndSharedEdgesGoRightAndDown) {
    auto tree = folder("/r", {folder("left", {file("a", 300), file("b", 300)}), file("right", 600)});
    auto map = MapLayout::build(tree, 200, 100);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->hit(-1, 5), nullptr);
    EXPECT_EQ(map->hit(200, 5), nullptr);
    EXPECT_EQ(map->hit(0, 0)->node, tree.get()); // the header strip
    const MapTile& left = map->root().children[0];
    const MapTile& right = map->root().children[1];
    EXPECT_EQ(map->hit(right.rect.x, right.rect.y + 10)->node, right.node); // the shared edge
    const MapTile& deep = left.children[0];
    EXPECT_EQ(map->hit(deep.rect.x + 1, deep.rect.y + 1)->node, deep.node);
    EXPECT_EQ(map->hit(left.rect.x + 1, left.rect.y + 1)->node, left.node); // its header
}

TEST(MapLayout, KeepsItsTreeAliveAndStopsWhenCancelled) {
    auto tree = folder("/r", {folder("d", {file("a", 10), file("b", 5)})});
    std::shared_ptr<const DiskNode> focus = tree->children[0];
    std::optional<MapLayout> map = MapLayout::build(focus, 300, 200);
    ASSERT_TRUE(map);
    const MapLayout copy = *map;
    tree.reset();
    focus.reset();
    map.reset();
    // Only the copy holds the tree now: its nodes and their lineage stay readable.
    EXPECT_EQ(copy.root().node->path(), "/r/d");
    EXPECT_EQ(copy.root().children[0].node->name, "a");
    EXPECT_EQ(copy.tile(*copy.root().children[1].node), &copy.root().children[1]);

    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(MapLayout::build(copy.focus(), 300, 200, MapLayout::defaultBudget, &cancelled));
    EXPECT_FALSE(MapLayout::build(nullptr, 300, 200));
}

} // namespace
} // namespace brightnook

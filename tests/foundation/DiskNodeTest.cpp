/*
 * Exercises the DiskNode tree and the package-extension helpers. Nodes are built by a helper and
 * linked by hand: a parent owns its children through shared pointers, while a child reaches its
 * parent through a weak pointer, so paths, lineage and traversal all follow that pair of links.
 * The tests cover kind round-trips, path and URL building, dated fields, file-visiting order,
 * sorted insertion by addUnseen, release of very deep chains, and extension matching.
 */
#include "core/foundation/DiskNode.h"
#include "core/foundation/PackageExtensions.h"

#include <gtest/gtest.h>

namespace brightnook {
namespace {

using Kind = DiskNode::Kind;

// Files get 1 in the fifth argument and every other kind gets 0; the remaining fixed arguments are
// the same for every node.
std::shared_ptr<DiskNode> node(std::string name, Kind kind, std::int64_t size = 0, std::int64_t created = 0,
                               std::int64_t modified = 0) {
    return DiskNode::make(std::move(name), kind, size, 0, kind == Kind::file ? 1 : 0, 0, 0, 1, created, modified);
}

// The parent holds the child by shared pointer and the child holds the parent weakly, so dropping
// the last outside owner of an ancestor cuts the link.
std::shared_ptr<DiskNode> adopt(const std::shared_ptr<DiskNode>& parent, std::shared_ptr<DiskNode> child) {
    child->parent = parent;
    parent->children.push_back(child);
    return child;
}

// Raw values 0 through 4 map to kinds and back unchanged, and 5 or more are refused. A package
// counts as a folder, but a small-files node does not.
TEST(DiskNode, KindRawValues) {
    for (std::uint8_t raw = 0; raw < 5; ++raw) {
        ASSERT_TRUE(DiskNode::kindFromRawValue(raw).has_value());
        EXPECT_EQ(static_cast<std::uint8_t>(*DiskNode::kindFromRawValue(raw)), raw);
    }
    EXPECT_FALSE(DiskNode::kindFromRawValue(5).has_value());
    EXPECT_FALSE(DiskNode::kindFromRawValue(255).has_value());
    EXPECT_TRUE(node("a", Kind::package)->isFolder());
    EXPECT_FALSE(node("a", Kind::smallFiles)->isFolder());
}

TEST(DiskNode, PathsAndUrls) {
    auto root = node("/", Kind::folder);
    auto users = adopt(root, node("Users", Kind::folder));
    auto file = adopt(users, node("a.bin", Kind::file));
    // A node with an empty name takes its parent's path, and its URL carries false where the
    // folder's carries true.
    auto gathered = adopt(users, node("", Kind::smallFiles));
    EXPECT_EQ(root->path(), "/");
    EXPECT_EQ(users->path(), "/Users"); // no doubled slash below "/"
    EXPECT_EQ(file->path(), "/Users/a.bin");
    EXPECT_EQ(gathered->path(), "/Users");
    EXPECT_EQ(gathered->url(), (DiskNode::URL{"/Users", false}));
    EXPECT_EQ(users->url(), (DiskNode::URL{"/Users", true}));

    auto walked = node("/tmp/walked", Kind::folder);
    auto unseen = adopt(walked, node("", Kind::unseen, 5));
    EXPECT_EQ(walked->path(), "/tmp/walked");
    EXPECT_EQ(unseen->path(), "/tmp/walked");

    const auto lineage = file->lineage();
    ASSERT_EQ(lineage.size(), 3u);
    EXPECT_EQ(lineage[0], root);
    EXPECT_EQ(lineage[2], file);
}

// With the root's only owner gone, the weak parent link expires, so path and lineage stop at the
// child.
TEST(DiskNode, NodeWhoseAncestorsWereReleasedActsAsRoot) {
    auto root = node("/r", Kind::folder);
    auto child = adopt(root, node("c", Kind::folder));
    root.reset();
    EXPECT_TRUE(child->parent.expired());
    EXPECT_EQ(child->path(), "c");
    EXPECT_EQ(child->lineage().size(), 1u);
}

TEST(DiskNode, TimesBelowOneSecondAreAbsent) {
    EXPECT_FALSE(node("a", Kind::file, 0, 0, 0)->created().has_value());
    EXPECT_FALSE(node("a", Kind::file, 0, -3, -3)->modified().has_value());
    const auto dated = node("a", Kind::file, 0, 1, 1700000000);
    EXPECT_EQ(dated->created(), 1);
    EXPECT_EQ(dated->modified(), 1700000000);
}

// Children are visited last first, packages are entered, and only file nodes are reported. From a,
// sub, unseen, c this gives c, then b from inside sub with its small-files node skipped, then a.
TEST(DiskNode, ForEachFileVisitsFilesOnlyLastChildFirst) {
    auto root = node("/r", Kind::folder);
    auto a = adopt(root, node("a", Kind::file, 1));
    auto sub = adopt(root, node("sub", Kind::package));
    adopt(sub, node("b", Kind::file, 2));
    adopt(sub, node("", Kind::smallFiles, 3));
    adopt(root, node("", Kind::unseen, 4));
    auto c = adopt(root, node("c", Kind::file, 5));
    std::vector<std::string> seen;
    root->forEachFile([&](const DiskNode& n) { seen.push_back(n.name); });
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a"}));

    seen.clear();
    c->forEachFile([&](const DiskNode& n) { seen.push_back(n.name); });
    EXPECT_EQ(seen, (std::vector<std::string>{"c"}));
}

// addUnseen adds bytes to the node's size and inserts an unseen child after every child at least
// as large. For example, 50 lands between 60 and 40 and the total becomes 150. Zero or negative
// bytes change nothing.
TEST(DiskNode, AddUnseen) {
    struct Case {
        std::int64_t bytes;
        std::int64_t size;
        std::vector<std::int64_t> order; // children's sizes afterwards
    };
    const Case cases[] = {
        {0, 100, {60, 40, 40}},      {-5, 100, {60, 40, 40}},     {10, 110, {60, 40, 40, 10}},
        {50, 150, {60, 50, 40, 40}}, {40, 140, {60, 40, 40, 40}}, // equal sizes keep their order: the new one comes last
    };
    for (const Case& c : cases) {
        auto root = node("/r", Kind::folder, 100);
        adopt(root, node("big", Kind::file, 60));
        auto first = adopt(root, node("x", Kind::file, 40));
        adopt(root, node("y", Kind::file, 40));
        adopt(root->children[0], node("deep", Kind::file, 1));
        root->addUnseen(c.bytes);
        EXPECT_EQ(root->size, c.size) << c.bytes;
        std::vector<std::int64_t> order;
        for (const auto& child : root->children) order.push_back(child->size);
        EXPECT_EQ(order, c.order) << c.bytes;
        // With 40, the new node goes after both existing 40s, so x stays at index 1.
        if (c.bytes == 40) {
            EXPECT_EQ(root->children[1], first);
            EXPECT_EQ(root->children[3]->kind, Kind::unseen);
            EXPECT_EQ(root->children[3]->parent.lock(), root);
            EXPECT_EQ(root->children[3]->fileCount, 0);
            EXPECT_EQ(root->children[3]->linkCount, 1u);
        }
    }
}

TEST(DiskNode, DeepChainIsReleasedWithoutRecursion) {
    auto root = node("/r", Kind::folder);
    auto at = root;
    for (int i = 0; i < 100000; ++i) at = adopt(at, node("d", Kind::folder));
    // Drops the extra reference to the deepest node, so the whole chain is owned through root
    // alone.
    at.reset();
    root.reset(); // would overflow the stack if each level released the next
    SUCCEED();
}

// Matching ignores case but needs the whole extension, so "appx" fails.
TEST(PackageExtensions, TableAndExtensionRule) {
    EXPECT_EQ(packageExtensions().size(), 44u);
    for (auto ext : packageExtensions()) EXPECT_TRUE(isPackageExtension(ext)) << ext;
    EXPECT_TRUE(isPackageExtension("APP"));
    EXPECT_TRUE(isPackageExtension("app-bundle"));
    EXPECT_FALSE(isPackageExtension(""));
    EXPECT_FALSE(isPackageExtension("txt"));
    EXPECT_FALSE(isPackageExtension("appx"));

    // The result is the lowercased text after the last dot. It is empty when the dot is absent,
    // starts the name or ends it.
    struct Case {
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"Photos Library.photoslibrary", "photoslibrary"},
        {".app", ""},
        {"plain", ""},
        {"a.b.Framework", "framework"},
        {"trailing.", ""},
        {"Driver.\u212A"
         "EXT",
         "kext"}, // the Kelvin sign lowers to "k"
        {"\xff.\xff"
         "APP",
         "\xef\xbf\xbd"
         "app"}, // bytes that are not UTF-8 never match
    };
    for (const Case& c : cases) EXPECT_EQ(lowercasedExtension(c.name), c.ext) << c.name;
}

} // namespace
} // namespace brightnook

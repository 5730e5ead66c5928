// The tiles of one map: the part of a walked tree under one focus node, laid
// out as nested squarified rectangles for one size in points. Built once on a
// worker thread and never changed afterwards, so any thread may read it.
//
// A layout shares the tree it was built from (the whole tree, from its root),
// so its tiles, and the nodes they point at, stay valid for as long as the
// layout, or any copy of it, is held.
#pragma once

#include "core/foundation/DiskNode.h"
#include "core/treemap/Treemap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brightnook {

struct MapTile {
    const DiskNode* node = nullptr; // kept alive by the layout
    MapRect rect;                   // map coordinates, points
    // The tiles of the node's children that got a place, in the node's order;
    // only folders and packages have any.
    std::span<const MapTile> children;
};

class MapLayout final {
public:
    // Tiles the build may subdivide before it stops opening folders.
    static constexpr std::int64_t defaultBudget = 150'000;
    // Tiles narrower or lower than this get no place.
    static constexpr double minimumTileSide = 1.5;

    // Lays out `focus` in (0, 0, width, height). Folders are opened largest
    // first, depth first, while the budget lasts: it is tested once per folder
    // before its children are placed and falls by one per placed child.
    // When `cancelled` is given and becomes true, the build stops early and
    // answers nothing (a caller sets it only when it will drop the result).
    static std::optional<MapLayout> build(std::shared_ptr<const DiskNode> focus, double width, double height,
                                          std::int64_t budget = defaultBudget,
                                          const std::atomic<bool>* cancelled = nullptr);

    // Where the children of a tile of `rect` go: below a 16-point header strip
    // with 2-point margins when the tile is at least 46 × 34, inset by 1 point
    // when at least 8 × 8, else nothing (the tile is not subdivided).
    static std::optional<MapRect> content(const MapRect& rect);

    const MapTile& root() const { return storage_->tiles.front(); }
    double width() const { return storage_->width; }
    double height() const { return storage_->height; }
    // The walked tree's root, which the layout keeps alive.
    const std::shared_ptr<const DiskNode>& tree() const { return storage_->tree; }
    // The focus node as a shared pointer.
    const std::shared_ptr<const DiskNode>& focus() const { return storage_->focus; }
    std::size_t tileCount() const { return storage_->tiles.size(); }

    // The tile of `node`, else that of its nearest ancestor with a tile; nothing
    // when the node does not lie in the focus (compared by identity).
    const MapTile* tile(const DiskNode& node) const;

    // The deepest tile whose rectangle holds the point; nothing outside the map.
    const MapTile* hit(double x, double y) const;

private:
    struct Storage {
        Storage() = default;
        ~Storage(); // hands the tile list back for the next build
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;

        std::shared_ptr<const DiskNode> tree;
        std::shared_ptr<const DiskNode> focus;
        double width = 0, height = 0;
        std::vector<MapTile> tiles; // the root first
    };
    explicit MapLayout(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

    std::shared_ptr<const Storage> storage_;
};

} // namespace brightnook

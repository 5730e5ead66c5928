#include "core/treemap/MapLayout.h"

#include <algorithm>
#include <mutex>

namespace brightnook {

namespace {

// The working lists of a build. A folder of hundreds of thousands of entries
// needs lists of megabytes; fresh ones on every resize or zoom would cost
// more in faulting in new memory than the layout itself, so builds take
// their lists from a small shared pool and give them back, sized as they
// grew; a layout's own tile list goes back to the pool when the layout goes.
struct Scratch {
    std::vector<std::pair<std::size_t, std::size_t>> runs; // first child, count; per tile
    std::vector<const DiskNode*> kept;                     // per folder, consumed before going deeper
    std::vector<double> values;
    std::vector<MapRect> rects;
};

class ScratchPool {
public:
    static ScratchPool& shared() {
        static ScratchPool* const pool = new ScratchPool; // lives for the whole run
        return *pool;
    }

    std::unique_ptr<Scratch> take() {
        std::lock_guard guard(lock_);
        if (free_.empty()) return std::make_unique<Scratch>();
        auto scratch = std::move(free_.back());
        free_.pop_back();
        return scratch;
    }

    void give(std::unique_ptr<Scratch> scratch) {
        scratch->runs.clear();
        std::lock_guard guard(lock_);
        // Builds rarely overlap; more lists than that would only hold memory.
        if (free_.size() < kept_) free_.push_back(std::move(scratch));
    }

    // The tile lists of layouts: one comes back when its layout goes, and
    // the next build fills it again.
    std::vector<MapTile> takeTiles() {
        std::lock_guard guard(lock_);
        if (spareTiles_.empty()) return {};
        std::vector<MapTile> tiles = std::move(spareTiles_.back());
        spareTiles_.pop_back();
        return tiles;
    }

    void giveTiles(std::vector<MapTile> tiles) {
        tiles.clear();
        std::lock_guard guard(lock_);
        if (spareTiles_.size() < kept_) spareTiles_.push_back(std::move(tiles));
    }

private:
    static constexpr std::size_t kept_ = 2;
    std::mutex lock_;
    std::vector<std::unique_ptr<Scratch>> free_;
    std::vector<std::vector<MapTile>> spareTiles_;
};

// Tiles are built into one flat list; a tile's children are a contiguous run
// of it, recorded by index while the list still grows and turned into spans
// once it is complete.
struct Builder {
    Scratch& scratch;
    std::vector<MapTile>& tiles;
    std::int64_t budget = 0;
    const std::atomic<bool>* cancelled = nullptr;

    bool isCancelled() const { return cancelled != nullptr && cancelled->load(std::memory_order_relaxed); }

    std::size_t add(const DiskNode* node, const MapRect& rect) {
        tiles.push_back({node, rect, {}});
        scratch.runs.emplace_back(0, 0);
        return tiles.size() - 1;
    }

    // Places the children of tile `index` (already in the list) and, one by
    // one, their own children. False when cancelled.
    bool subdivide(std::size_t index) {
        if (isCancelled()) return false;
        const DiskNode& node = *tiles[index].node;
        if (!node.isFolder() || node.children.empty() || budget < 1) return true;
        const std::optional<MapRect> content = MapLayout::content(tiles[index].rect);
        if (!content) return true;

        // Only children of at least one byte; the walk keeps them largest first.
        auto& kept = scratch.kept;
        auto& values = scratch.values;
        kept.clear();
        values.clear();
        for (const auto& child : node.children) {
            if (child->size > 0) {
                kept.push_back(child.get());
                values.push_back(static_cast<double>(child->size));
            }
        }
        auto& rects = scratch.rects;
        if (rects.size() < values.size()) rects.resize(values.size());
        const std::span<MapRect> placed(rects.data(), values.size());
        Treemap::squarify(values, *content, placed);

        const std::size_t first = tiles.size();
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const MapRect& rect = placed[k];
            // Written so that a rectangle with a NaN side gets no place either.
            if (!(rect.width >= MapLayout::minimumTileSide) || !(rect.height >= MapLayout::minimumTileSide)) continue;
            add(kept[k], rect);
        }
        const std::size_t last = tiles.size();
        scratch.runs[index] = {first, last - first};
        // Depth first: each child's whole subtree before the next sibling is
        // counted, so the biggest parts of the map spend the budget first.
        // The per-folder lists are free again by now.
        for (std::size_t child = first; child < last; ++child) {
            --budget;
            if (!subdivide(child)) return false;
        }
        return true;
    }
};

} // namespace

MapLayout::Storage::~Storage() { ScratchPool::shared().giveTiles(std::move(tiles)); }

std::optional<MapRect> MapLayout::content(const MapRect& rect) {
    const double w = rect.width, h = rect.height;
    if (w >= 46 && h >= 34) return MapRect{rect.x + 2, rect.y + 16, w - 4, h - 18};
    if (w >= 8 && h >= 8) return MapRect{rect.x + 1, rect.y + 1, w - 2, h - 2};
    return std::nullopt;
}

std::optional<MapLayout> MapLayout::build(std::shared_ptr<const DiskNode> focus, double width, double height,
                                          std::int64_t budget, const std::atomic<bool>* cancelled) {
    if (!focus) return std::nullopt;
    auto storage = std::make_shared<Storage>();
    storage->tree = focus->lineage().front();
    storage->width = width;
    storage->height = height;

    ScratchPool& pool = ScratchPool::shared();
    std::unique_ptr<Scratch> scratch = pool.take();
    struct GiveBack {
        ScratchPool& pool;
        std::unique_ptr<Scratch>& scratch;
        ~GiveBack() { pool.give(std::move(scratch)); }
    } giveBack{pool, scratch};

    storage->tiles = pool.takeTiles();
    Builder builder{*scratch, storage->tiles, budget, cancelled};
    builder.add(focus.get(), {0, 0, width, height});
    if (!builder.subdivide(0)) return std::nullopt;

    // The list no longer grows: point every tile at its run.
    for (std::size_t i = 0; i < storage->tiles.size(); ++i) {
        const auto [first, count] = scratch->runs[i];
        if (count > 0) storage->tiles[i].children = std::span<const MapTile>(storage->tiles.data() + first, count);
    }
    storage->focus = std::move(focus);
    return MapLayout(std::move(storage));
}

const MapTile* MapLayout::tile(const DiskNode& node) const {
    const auto lineage = node.lineage();
    const DiskNode* focusNode = root().node;
    auto position =
        std::find_if(lineage.begin(), lineage.end(), [&](const auto& entry) { return entry.get() == focusNode; });
    if (position == lineage.end()) return nullptr;
    const MapTile* current = &root();
    for (++position; position != lineage.end(); ++position) {
        const MapTile* next = nullptr;
        for (const MapTile& child : current->children) {
            if (child.node == position->get()) {
                next = &child;
                break;
            }
        }
        if (next == nullptr) break;
        current = next;
    }
    return current;
}

const MapTile* MapLayout::hit(double x, double y) const {
    const MapTile* current = &root();
    if (!current->rect.contains(x, y)) return nullptr;
    for (;;) {
        const MapTile* next = nullptr;
        for (const MapTile& child : current->children) {
            if (child.rect.contains(x, y)) {
                next = &child;
                break;
            }
        }
        if (next == nullptr) return current;
        current = next;
    }
}

} // namespace brightnook

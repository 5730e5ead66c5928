// The interactive treemap of the Disk Map results: it lays out and paints
// the model's focus on a worker thread, shows the bitmap stretched over its
// rectangle, outlines the picked tile and the tile under the pointer, and
// turns pointing, clicks and the context menu into calls on the model.
//
// A rendering is keyed by the focus, the whole-point size and the device
// pixel ratio. The first one starts at once; later ones start after 120 ms
// without another change of key, so a live resize or quick zooming builds
// once at the end. A rendering whose key was replaced before it arrived is
// cancelled and its result dropped. Until the new picture arrives the old one
// is shown stretched, and hit testing uses the old layout.
#pragma once

#include "app/toolkit/look/Theme.h"
#include "core/foundation/DiskNode.h"
#include "core/treemap/MapLayout.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace brightnook {

class DiskMapModel;

class MapCanvas final : public QWidget {
    Q_OBJECT

public:
    // Quiet time before a rendering for a changed key starts.
    static constexpr int quietMilliseconds = 120;
    // A canvas this narrow or low (points) is not rendered.
    static constexpr double minimumSide = 10;
    // The map is clipped to a rounded rectangle of this radius.
    static constexpr double cornerRadius = 14;

    // The identity of one rendering.
    struct RenderKey {
        const DiskNode* focus = nullptr;
        int width = 0; // points, truncated toward zero
        int height = 0;
        double scale = 1; // device pixels per point
        bool operator==(const RenderKey&) const = default;
    };

    // What a rendering hands back: the layout and its picture (the picture
    // may be null, the layout absent when the work was cancelled).
    struct Rendering {
        std::optional<MapLayout> layout;
        QImage image;
    };
    // Builds and paints one rendering on a worker thread; stops early once
    // `cancelled` is true.
    using Renderer = std::function<Rendering(std::shared_ptr<const DiskNode> focus, double width, double height,
                                             double scale, const std::atomic<bool>& cancelled)>;
    // The layout with the standard tile budget, painted by MapRenderer.
    static Rendering standardRendering(std::shared_ptr<const DiskNode> focus, double width, double height, double scale,
                                       const std::atomic<bool>& cancelled);

    MapCanvas(DiskMapModel& model, const Theme& theme, QWidget* parent = nullptr);
    ~MapCanvas() override;

    void setTheme(const Theme& theme);
    // Replaces the renderer (tests slow it down or count its calls).
    void setRenderer(Renderer renderer);

    // The key of the canvas as it stands now.
    RenderKey currentKey() const;
    const std::optional<MapLayout>& layout() const { return layout_; }
    const QImage& image() const { return image_; }

    // The node of the deepest tile under `point` (canvas coordinates), or
    // nothing without a layout or outside its root tile.
    std::shared_ptr<DiskNode> nodeAt(QPointF point) const;
    // The rectangles the outlines are drawn around, when they are drawn.
    std::optional<QRectF> selectionRect() const;
    std::optional<QRectF> hoverRect() const;

    // Fills `menu` with the context menu of the hovered node, else the
    // selected one; leaves it empty when there is neither.
    void fillContextMenu(QMenu& menu);

    // --- for tests ---------------------------------------------------------
    int rendersStarted() const { return started_; }
    int rendersApplied() const { return applied_; }
    int rendersDropped() const { return dropped_; }
    // A rendering is waiting for quiet or running on a worker.
    bool isBusy() const { return quiet_.isActive() || running_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Link;

    // Called whenever the key may have changed.
    void keyMaybeChanged();
    void startRendering();
    void cancelRendering();
    void deliver(std::uint64_t generation, Rendering rendering);
    std::optional<QRectF> outlineOf(const DiskNode* node, double inset) const;

    DiskMapModel& model_;
    Theme theme_;
    Renderer renderer_;
    std::shared_ptr<Link> link_;

    std::optional<MapLayout> layout_;
    QImage image_;
    std::optional<RenderKey> taskKey_;    // the key of the newest rendering asked for
    std::optional<RenderKey> appliedKey_; // the key of the picture shown
    RenderKey pendingKey_;                // the key of the rendering under way
    QTimer quiet_;
    bool running_ = false;
    std::uint64_t generation_ = 0; // of the newest rendering; older results are dropped
    std::shared_ptr<std::atomic<bool>> cancelled_;
    bool pressed_ = false;       // a left press began on the canvas
    bool doubleClicked_ = false; // the press was the second of a double click
    int started_ = 0, applied_ = 0, dropped_ = 0;
};

} // namespace brightnook

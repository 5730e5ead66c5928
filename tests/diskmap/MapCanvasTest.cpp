#include "app/diskmap/MapCanvas.h"

#include "MapFixture.h"

#include "app/toolkit/look/Theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <condition_variable>
#include <mutex>

namespace brightnook {
namespace {

using Kind = DiskNode::Kind;

// A renderer that records what it was asked for and, while closed, holds
// every rendering until it is opened.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = true;
    std::vector<std::pair<double, double>> sizes; // width, height per call
    std::vector<bool> sawCancel;                  // whether each call ended cancelled

    MapCanvas::Renderer renderer() {
        return [this](std::shared_ptr<const DiskNode> focus, double width, double height, double scale,
                      const std::atomic<bool>& cancelled) {
            std::size_t index;
            {
                std::unique_lock guard(lock);
                index = sizes.size();
                sizes.emplace_back(width, height);
                sawCancel.push_back(false);
                changed.notify_all();
                changed.wait_for(guard, std::chrono::seconds(60), [&] { return open; });
            }
            MapCanvas::Rendering rendering =
                MapCanvas::standardRendering(std::move(focus), width, height, scale, cancelled);
            std::lock_guard guard(lock);
            sawCancel[index] = cancelled.load();
            return rendering;
        };
    }
    void setOpen(bool value) {
        std::lock_guard guard(lock);
        open = value;
        changed.notify_all();
    }
    std::size_t calls() {
        std::lock_guard guard(lock);
        return sizes.size();
    }
};

class MapCanvasTest : public test::MapFixture {
protected:
    // The canvas inside a shown window, so it renders; `size` is the canvas's.
    MapCanvas& show(DiskMapModel& model, QSize size, Gate* gate = nullptr) {
        window = std::make_unique<QWidget>();
        window->resize(size.width() + 200, size.height() + 200);
        canvas = new MapCanvas(model, Theme::cosmos(), window.get());
        if (gate) canvas->setRenderer(gate->renderer());
        canvas->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        return *canvas;
    }

    static bool settled(MapCanvas& canvas) {
        return QTest::qWaitFor([&] { return !canvas.isBusy(); }, 30'000);
    }

    static void send(QWidget& widget, QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
    static void move(QWidget& widget, QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
    static QPointF centreOf(const MapCanvas& canvas, const DiskNode& node) {
        const MapTile* tile = canvas.layout()->tile(node);
        EXPECT_TRUE(tile && tile->node == &node);
        return {tile->rect.x + tile->rect.width / 2, tile->rect.y + tile->rect.height - 3};
    }

    std::unique_ptr<QWidget> window;
    MapCanvas* canvas = nullptr;
};

TEST_F(MapCanvasTest, HitTestAnswersTheDeepestTileAndNothingBeforeTheFirstPicture) {
    auto model = mapped();
    Gate gate;
    gate.setOpen(false);
    MapCanvas& map = show(*model, {600, 400}, &gate);
    // Before the first picture: no hits, and a click picks nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 1; }, 30'000));
    EXPECT_EQ(map.nodeAt({300, 200}), nullptr);
    send(map, QEvent::MouseButtonPress, {300, 200});
    send(map, QEvent::MouseButtonRelease, {300, 200});
    EXPECT_EQ(model->selected(), nullptr);
    gate.setOpen(true);
    ASSERT_TRUE(settled(map));
    ASSERT_EQ(map.rendersApplied(), 1);
    ASSERT_TRUE(map.layout());
    EXPECT_FALSE(map.image().isNull());

    const auto film = node(*model, "media/film.mkv");
    const auto take = node(*model, "media/clips/take.mov");
    const auto media = node(*model, "media");
    ASSERT_TRUE(film && take && media);
    // A file two folders down answers itself, not its folders.
    EXPECT_EQ(map.nodeAt(centreOf(map, *take)), take);
    EXPECT_EQ(map.nodeAt(centreOf(map, *film)), film);
    // The header strip of a folder answers the folder.
    const MapRect& folder = map.layout()->tile(*media)->rect;
    EXPECT_EQ(map.nodeAt({folder.x + folder.width / 2, folder.y + 4}), media);
    // Outside the root tile: nothing.
    EXPECT_EQ(map.nodeAt({600, 10}), nullptr);
    EXPECT_EQ(map.nodeAt({-1, 10}), nullptr);
    // A point on a shared edge belongs to the tile right of it or below it.
    const MapTile* root = &map.layout()->root();
    ASSERT_GE(root->children.size(), 2u);
    const MapTile& first = root->children[0];
    const MapTile& second = root->children[1];
    const bool sideBySide = second.rect.x >= first.rect.x + first.rect.width - 1e-9;
    const QPointF edge = sideBySide ? QPointF(second.rect.x, second.rect.y + second.rect.height / 2)
                                    : QPointF(second.rect.x + second.rect.width / 2, second.rect.y);
    const std::shared_ptr<DiskNode> onEdge = map.nodeAt(edge);
    ASSERT_TRUE(onEdge);
    const auto lineage = onEdge->lineage();
    EXPECT_TRUE(std::any_of(lineage.begin(), lineage.end(), [&](const auto& n) { return n.get() == second.node; }));
}

TEST_F(MapCanvasTest, AResizeStormRendersOnceAfterTheQuietAndFractionlessKeysDoNotRender) {
    auto model = mapped();
    Gate gate;
    MapCanvas& map = show(*model, {500, 300}, &gate);
    ASSERT_TRUE(settled(map));
    ASSERT_EQ(map.rendersStarted(), 1); // the first one at once

    // Twenty sizes in a row, as a window dragged by its corner gives them.
    for (int step = 1; step <= 20; ++step) map.resize(500 + 7 * step, 300 + 3 * step);
    EXPECT_EQ(map.rendersStarted(), 1) << "nothing starts before the quiet";
    EXPECT_TRUE(map.isBusy());
    ASSERT_TRUE(settled(map));
    EXPECT_EQ(map.rendersStarted(), 2);
    EXPECT_EQ(map.rendersApplied(), 2);
    ASSERT_EQ(gate.calls(), 2u);
    EXPECT_EQ(gate.sizes.back(), (std::pair<double, double>(640, 360)));
    EXPECT_EQ(map.layout()->width(), 640);

    // Back and forth to the same size: the key is as before, nothing renders.
    map.resize(641, 360);
    map.resize(640, 360);
    ASSERT_TRUE(settled(map));
    EXPECT_EQ(map.rendersStarted(), 2);

    // Picking and pointing redraw the outlines only.
    model->select(node(*model, "docs"));
    model->setHovered(node(*model, "media"));
    ASSERT_TRUE(settled(map));
    EXPECT_EQ(map.rendersStarted(), 2);
    EXPECT_TRUE(map.selectionRect());
    EXPECT_TRUE(map.hoverRect());

    // A new focus renders again, after the quiet.
    model->zoomInto(node(*model, "docs"));
    ASSERT_TRUE(settled(map));
    EXPECT_EQ(map.rendersStarted(), 3);
    EXPECT_EQ(map.layout()->focus(), node(*model, "docs"));
    // A canvas too small never renders, and keeps what it shows.
    map.resize(10, 300);
    ASSERT_TRUE(settled(map));
    EXPECT_EQ(map.rendersStarted(), 3);
    map.resize(11, 300);
    ASSERT_TRUE(settled(map));
    EXPECT_EQ(map.rendersStarted(), 4);
}

TEST_F(MapCanvasTest, AStaleRenderingIsCancelledAndItsResultDropped) {
    auto model = mapped();
    Gate gate;
    gate.setOpen(false);
    MapCanvas& map = show(*model, {400, 300}, &gate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 1; }, 30'000));
    // With no picture yet, the new key starts its rendering at once.
    map.resize(520, 330);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls() == 2; }, 30'000));
    gate.setOpen(true);
    ASSERT_TRUE(settled(map));
    ASSERT_TRUE(QTest::qWaitFor([&] { return map.rendersDropped() == 1; }, 30'000));
    EXPECT_EQ(map.rendersApplied(), 1);
    EXPECT_EQ(map.layout()->width(), 520);
    EXPECT_EQ(map.image().width(), int(520 * map.devicePixelRatioF()));
    std::lock_guard guard(gate.lock);
    EXPECT_TRUE(gate.sawCancel[0]);
    EXPECT_FALSE(gate.sawCancel[1]);
}

TEST_F(MapCanvasTest, PointerHoversPicksRevealsAndLeaves) {
    auto model = mapped();
    MapCanvas& map = show(*model, {600, 400});
    ASSERT_TRUE(settled(map));
    const auto film = node(*model, "media/film.mkv");
    const auto docs = node(*model, "docs");
    const QPointF onFilm = centreOf(map, *film);

    move(map, onFilm);
    EXPECT_EQ(model->hovered(), film);
    EXPECT_TRUE(map.hoverRect());
    EXPECT_FALSE(map.selectionRect());

    // A double click picks on the first click and reveals on the second.
    send(map, QEvent::MouseButtonPress, onFilm);
    send(map, QEvent::MouseButtonRelease, onFilm);
    EXPECT_EQ(model->selected(), film);
    EXPECT_TRUE(revealed.empty());
    send(map, QEvent::MouseButtonDblClick, onFilm);
    send(map, QEvent::MouseButtonRelease, onFilm);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], std::make_pair(film->path(), true));
    // Hovered and picked at once: only the selection outline.
    EXPECT_TRUE(map.selectionRect());
    EXPECT_FALSE(map.hoverRect());

    // After zooming into a sibling, the pick lies outside the focus: no outline.
    model->zoomInto(docs);
    ASSERT_TRUE(settled(map));
    EXPECT_FALSE(map.selectionRect());

    QEvent leave(QEvent::Leave);
    move(map, {20, 30});
    EXPECT_TRUE(model->hovered());
    QApplication::sendEvent(&map, &leave);
    EXPECT_EQ(model->hovered(), nullptr);
}

TEST_F(MapCanvasTest, TheContextMenuFollowsTheNode) {
    // A volume of three times the walked size: the map gets unseen space.
    auto probe = mapped();
    volumes = {{temp / "home", "Sandbox", false, false}};
    used = probe->tree()->size * 3;
    auto model = makeModel();
    model->setTarget(model->targets()[1]);
    model->start();
    ASSERT_TRUE(waitUntilIdle(*model));
    MapCanvas& map = show(*model, {600, 400});
    ASSERT_TRUE(settled(map));

    struct Case {
        std::shared_ptr<DiskNode> node;
        QStringList items;
        std::vector<bool> enabled;
    };
    const Case cases[] = {
        {node(*model, "media"), {"Show in file manager", "Enter", "Copy Path"}, {true, true, true}},
        {node(*model, "media/film.mkv"), {"Show in file manager", "Enter", "Copy Path"}, {true, true, true}},
        {childOfKind(*model->tree(), Kind::unseen), {"Show in file manager", "Copy Path"}, {false, false}},
        {nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        model->setHovered(c.node);
        QMenu menu;
        map.fillContextMenu(menu);
        QStringList items;
        std::vector<bool> enabled;
        for (QAction* action : menu.actions()) {
            items.append(action->text());
            enabled.push_back(action->isEnabled());
        }
        EXPECT_EQ(items, c.items) << (c.node ? c.node->path() : "none");
        EXPECT_EQ(enabled, c.enabled);
    }

    // A file whose parent is the focus: no "Enter". Copy Path keeps the raw path.
    model->zoomInto(node(*model, "media"));
    model->setHovered(node(*model, "media/film.mkv"));
    QMenu menu;
    map.fillContextMenu(menu);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[1]->text(), "Copy Path");
    menu.actions()[1]->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), QString::fromStdString(temp / "home/media/film.mkv"));
}

} // namespace
} // namespace brightnook

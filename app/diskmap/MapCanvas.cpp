/*
 * Runs the treemap canvas. keyMaybeChanged compares the current key (focus, whole-point size,
 * pixel ratio) with the newest one asked for, cancels any rendering under way, and then either
 * renders at once when there is no picture or restarts the quiet timer. startRendering hands the
 * renderer to a worker through Background::run, with a fresh cancel flag and a generation number.
 * deliver accepts a result only while that generation is still the newest and still running, then
 * swaps in the layout and image. Painting stretches the last image and draws outlines from its
 * layout, while pointer events and the context menu call the model.
 */
#include "app/diskmap/MapCanvas.h"

#include "app/diskmap/DiskMapModel.h"
#include "app/diskmap/MapLook.h"
#include "app/diskmap/MapRenderer.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/Background.h"
#include "app/toolkit/model/ShowInFileManager.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QThreadPool>

#include <cmath>

namespace brightnook {

namespace {

// Corner radius, in points, of the selection and hover outlines.
constexpr double outlineRadius = 3;

// Only marks the text for translation in the DiskMap context; the text is passed through
// MapLook::namingFileManager when the menu is built.
const char* const showInFinder = QT_TRANSLATE_NOOP("DiskMap", "Show in Finder");

// Turns a tile's raw node back into an owning pointer through shared_from_this, so the node must
// already be owned by a shared_ptr; const is cast away because the model's setters take mutable
// nodes, and null stays null.
std::shared_ptr<DiskNode> shared(const DiskNode* node) {
    return node ? std::const_pointer_cast<DiskNode>(node->shared_from_this()) : nullptr;
}

QPainterPath outline(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, outlineRadius, outlineRadius);
    return path;
}

QPen outlinePen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

// Paints only when a layout came back and the flag is still clear, so a cancelled run can hand
// back an absent layout or a null image.
MapCanvas::Rendering MapCanvas::standardRendering(std::shared_ptr<const DiskNode> focus, double width, double height,
                                                  double scale, const std::atomic<bool>& cancelled) {
    Rendering rendering;
    rendering.layout = MapLayout::build(std::move(focus), width, height, MapLayout::defaultBudget, &cancelled);
    if (rendering.layout && !cancelled) rendering.image = MapRenderer::render(*rendering.layout, scale, &cancelled);
    return rendering;
}

MapCanvas::MapCanvas(DiskMapModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme), renderer_(&MapCanvas::standardRendering) {
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // One shot per quiet spell: every key change restarts it, and on timeout it renders whatever
    // the key is by then.
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMilliseconds);
    connect(&quiet_, &QTimer::timeout, this, &MapCanvas::startRendering);
    // Only a new focus can change the key; selection and hover changes just repaint the outlines.
    connect(&model_, &DiskMapModel::focusChanged, this, &MapCanvas::keyMaybeChanged);
    connect(&model_, &DiskMapModel::selectedChanged, this, qOverload<>(&QWidget::update));
    connect(&model_, &DiskMapModel::hoveredChanged, this, qOverload<>(&QWidget::update));
}

MapCanvas::~MapCanvas() { cancelRendering(); }

void MapCanvas::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void MapCanvas::setRenderer(Renderer renderer) { renderer_ = std::move(renderer); }

MapCanvas::RenderKey MapCanvas::currentKey() const {
    // Whole points: a change in the fraction alone keeps the picture.
    return {model_.focus().get(), width(), height(), devicePixelRatioF()};
}

// --- rendering ------------------------------------------------------------------

void MapCanvas::keyMaybeChanged() {
    // Only a canvas on screen renders; it starts afresh when it comes back.
    if (!isVisible()) return;
    const RenderKey key = currentKey();
    // The newest key already asked for, whether it is waiting or running, needs nothing more.
    if (taskKey_ == key) return;
    // The older request is cancelled before the new key is stored, so its result will be dropped
    // when it arrives.
    cancelRendering();
    taskKey_ = key;
    // Back to the key of the picture on screen before anything newer came: it stands.
    if (appliedKey_ == key) return;
    // With no picture (first show, or after a real hide) rendering starts at once; otherwise the
    // wait is on the timer.
    if (image_.isNull())
        startRendering();
    else
        quiet_.start(); // restarted by every change: only the last one after a quiet spell builds
}

// Stops the timer and raises the flag the worker polls. If a rendering is running, it bumps the
// generation so deliver drops its result. Nothing happens when nothing is pending.
void MapCanvas::cancelRendering() {
    quiet_.stop();
    if (cancelled_) cancelled_->store(true);
    // Drops only this side's reference; the worker lambda holds its own copy of the flag it reads.
    cancelled_.reset();
    if (running_) ++generation_; // its result, when it comes, is dropped
    running_ = false;
}

void MapCanvas::startRendering() {
    const std::shared_ptr<DiskNode> focus = model_.focus();
    const double w = width(), h = height();
    // For example, a 10×300 canvas is refused because 10 is not above minimumSide; nothing is
    // marked running, so isBusy turns false.
    if (!focus || !(w > minimumSide) || !(h > minimumSide)) return; // the old picture stays
    const double scale = devicePixelRatioF();
    // Recorded now so that deliver can mark exactly this key as shown, even if the key has moved
    // on by then.
    pendingKey_ = currentKey();
    ++started_;
    running_ = true;
    // The generation is copied into the completion lambda, which lets deliver recognise a stale
    // result.
    const std::uint64_t generation = ++generation_;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    // The worker lambda copies the renderer, focus, size and flag, and never touches the canvas;
    // only the completion lambda reaches back through this.
    Background::run(
        *QThreadPool::globalInstance(), this,
        [renderer = renderer_, focus = std::shared_ptr<const DiskNode>(focus), w, h, scale,
         cancelled = cancelled_]() mutable { return renderer(std::move(focus), w, h, scale, *cancelled); },
        [this, generation](Rendering rendering) { deliver(generation, std::move(rendering)); });
}

void MapCanvas::deliver(std::uint64_t generation, Rendering rendering) {
    // Example: a start takes generation 3, a resize cancels it (4), and the next start takes 5.
    // When result 3 arrives, 3 ≠ 5, so it is counted as dropped.
    if (generation != generation_ || !running_) {
        ++dropped_;
        return;
    }
    running_ = false;
    cancelled_.reset();
    ++applied_;
    // Lets keyMaybeChanged skip rendering when the key returns to the one on screen.
    appliedKey_ = pendingKey_;
    layout_ = std::move(rendering.layout);
    image_ = std::move(rendering.image);
    update();
}

// --- hit testing and outlines ------------------------------------------------------

std::shared_ptr<DiskNode> MapCanvas::nodeAt(QPointF point) const {
    if (!layout_) return nullptr;
    const MapTile* tile = layout_->hit(point.x(), point.y());
    return tile ? shared(tile->node) : nullptr;
}

// The inset pulls each side in, so that a tile at (0,0,100,50) with an inset of 1.25 gives
// (1.25,1.25,97.5,47.5).
std::optional<QRectF> MapCanvas::outlineOf(const DiskNode* node, double inset) const {
    if (!layout_ || !node) return std::nullopt;
    const MapTile* tile = layout_->tile(*node);
    if (!tile) return std::nullopt;
    const MapRect& r = tile->rect;
    return QRectF(r.x, r.y, r.width, r.height).adjusted(inset, inset, -inset, -inset);
}

// An inset of 1.25 under a 2.5-wide pen puts the outer edge of the stroke on the tile edge, and
// hover's 0.75 under 1.5 does the same.
std::optional<QRectF> MapCanvas::selectionRect() const { return outlineOf(model_.selected().get(), 1.25); }

std::optional<QRectF> MapCanvas::hoverRect() const {
    const DiskNode* hovered = model_.hovered().get();
    if (hovered == model_.selected().get()) return std::nullopt; // the selection outline says it already
    return outlineOf(hovered, 0.75);
}

// --- painting -----------------------------------------------------------------------

void MapCanvas::paintEvent(QPaintEvent*) {
    // Moved to a screen of another density: a picture for it is due.
    if (taskKey_ && taskKey_->scale != devicePixelRatioF()) keyMaybeChanged();

    // Paint order: dim fill, picture, selection glow and stroke, hover stroke, all clipped to the
    // rounded frame; the border comes last, unclipped.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath frame = Surfaces::continuousRect(QRectF(rect()), cornerRadius);
    painter.setClipPath(frame);
    // The translucent dark fill is all that shows while no picture exists.
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.3f));
    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn into the whole rectangle in points, so a picture for an older size is stretched
        // until its replacement arrives.
        painter.drawImage(QRectF(rect()), image_);
    }
    if (const auto selection = selectionRect()) {
        const QPainterPath path = outline(*selection);
        QColor glow = theme_.accent;
        glow.setAlphaF(0.8f);
        // The stroker gives the ring the outline covers; the pen colour is irrelevant because only
        // the shape feeds the accent glow.
        QPainterPathStroker stroker(outlinePen(Qt::black, 2.5));
        Surfaces::shadow(painter, stroker.createStroke(path), glow, 6);
        painter.strokePath(path, outlinePen(theme_.accent, 2.5));
    }
    if (const auto hover = hoverRect()) painter.strokePath(outline(*hover), outlinePen(TextLook::white(0.9), 1.5));
    painter.setClipping(false);
    // Inset by half a point so the 1-point border lies wholly inside the widget.
    painter.strokePath(Surfaces::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius),
                       QPen(TextLook::white(0.1), 1));
}

void MapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Any resize may change the whole-point size in the key.
    keyMaybeChanged();
}

void MapCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    keyMaybeChanged();
}

void MapCanvas::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising keeps the picture; leaving the screen drops it, so the
    // next time the map shows it starts with a fresh rendering at once.
    if (event->spontaneous()) return;
    cancelRendering();
    // With both keys and the picture cleared, the next show takes the immediate-start branch of
    // keyMaybeChanged.
    taskKey_.reset();
    appliedKey_.reset();
    layout_.reset();
    image_ = QImage();
}

// --- pointer ------------------------------------------------------------------------

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
    std::shared_ptr<DiskNode> node = nodeAt(event->position());
    // setHovered is called only on a change of node, not on every pointer move inside a tile.
    if (node != model_.hovered()) model_.setHovered(std::move(node));
}

void MapCanvas::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (model_.hovered()) model_.setHovered(nullptr);
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
    // A right or middle press clears pressed_, so only a left press that began here can end in a
    // click.
    pressed_ = event->button() == Qt::LeftButton;
    doubleClicked_ = false;
}

// In Qt's sequence of press, release, double click, release, this event stands for the second
// press.
void MapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    doubleClicked_ = pressed_;
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    // A click acts where it ends: the first click of a double click picks,
    // the second opens the item in the file manager.
    std::shared_ptr<DiskNode> node = nodeAt(event->position());
    if (!node) return;
    // The first release selects; the second release of a double click reveals.
    if (doubleClicked_)
        model_.reveal(*node);
    else
        model_.select(std::move(node));
    doubleClicked_ = false;
}

void MapCanvas::fillContextMenu(QMenu& menu) {
    // The hovered node wins, as in the info bar.
    std::shared_ptr<DiskNode> node = model_.hovered() ? model_.hovered() : model_.selected();
    if (!node) return;
    // Unseen nodes keep Reveal and Copy Path in the menu, but disabled.
    const bool seen = node->kind != DiskNode::Kind::unseen;
    QAction* reveal = menu.addAction(MapLook::namingFileManager(showInFinder));
    reveal->setEnabled(seen);
    // The lambdas hold the node by shared_ptr, so it stays alive while the menu is open.
    connect(reveal, &QAction::triggered, this, [this, node] { model_.reveal(*node); });
    // "Enter" goes into a folder, or to the folder of an item below the focus.
    if (node->isFolder() || node->parent.lock() != model_.focus()) {
        QAction* enter = menu.addAction(tr("Enter"));
        connect(enter, &QAction::triggered, this, [this, node] { model_.zoomInto(node); });
    }
    QAction* copy = menu.addAction(tr("Copy Path"));
    copy->setEnabled(seen);
    connect(copy, &QAction::triggered, this, [node] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Clears the clipboard before setting the path data.
        clipboard->clear();
        clipboard->setMimeData(pathMimeData(node->path()));
    });
}

void MapCanvas::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    fillContextMenu(menu);
    // With no hovered or selected node the menu stays empty and never opens.
    if (menu.isEmpty()) return;
    menu.exec(event->globalPos());
}

} // namespace brightnook

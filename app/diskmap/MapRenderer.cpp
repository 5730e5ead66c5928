/*
 * Turns a finished map layout into a bitmap by walking its tile tree depth first. Each tile is
 * painted before its children, so they land on top of it. For each tile the public rules
 * (pathRect, cornerRadius, fillColour, hasCushion, labelFor) decide shape, fill, shading and
 * label, and the private helpers do the drawing. The cancel flag is checked before every tile;
 * once it is set the walk unwinds and render answers a null image.
 */
#include "app/diskmap/MapRenderer.h"

#include "app/diskmap/MapLook.h"
#include "app/toolkit/look/Fonts.h"
#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/model/FileKind.h"
#include "app/toolkit/model/Format.h"

#include <QFile>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace brightnook::MapRenderer {

namespace {

using Kind = DiskNode::Kind;

QRectF toQt(const MapRect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(std::min(red, 1.0)), static_cast<float>(std::min(green, 1.0)),
                            static_cast<float>(std::min(blue, 1.0)));
}

// The cushion: a white sheen on top fading to a dark shade at the bottom.
void paintCushion(QPainter& painter, const QPainterPath& path, const MapRect& rect) {
    QLinearGradient gradient(rect.x, rect.y, rect.x, rect.y + rect.height);
    gradient.setColorAt(0, TextLook::white(0.22));
    gradient.setColorAt(0.38, TextLook::white(0.04));
    gradient.setColorAt(0.62, QColor::fromRgbF(0, 0, 0, 0));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.16f));
    painter.fillPath(path, gradient);
}

// Lines at 45 degrees, bottom left to top right, 7 points apart along x.
void hatch(QPainter& painter, const MapRect& rect) {
    painter.save();
    painter.setClipRect(toQt(rect));
    QPen pen(TextLook::white(0.07), 1.5);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    QPainterPath lines;
    // Starting one height left of the rectangle makes the first line end at its top-left corner,
    // so the lower-left triangle is covered too; the clip trims what sticks out. E.g. a 20×10 rect
    // at x=0 gets lines from x = -10, -3, 4, 11 and 18.
    for (double x = rect.x - rect.height; x < rect.maxX(); x += 7) {
        lines.moveTo(x, rect.maxY());
        lines.lineTo(x + rect.height, rect.y);
    }
    painter.drawPath(lines);
    painter.restore();
}

// Writes the text shortened in the middle with "…" to the rectangle's width;
// nothing when the rectangle is 14 points wide or narrower. Answers whether
// it wrote.
bool line(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, const MapRect& rect,
          double y) {
    // Written as a negated comparison so a NaN width is refused as well.
    if (!(rect.width > 14)) return false;
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideMiddle, rect.width);
    if (shown.isEmpty()) return false;
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(rect.x, y + metrics.ascent()), shown);
    return true;
}

void label(QPainter& painter, const QString& name, const std::optional<QString>& size, const Label& rule) {
    const QColor text = rule.dark ? QColor::fromRgbF(0, 0, 0, 0.78f) : TextLook::white(0.88);
    double y = rule.rect.y;
    if (!name.isEmpty()) {
        const QFont font = Fonts::system(10.5, rule.bold ? QFont::DemiBold : QFont::Medium);
        if (line(painter, name, font, text, rule.rect, y)) {
            const QFontMetricsF metrics(font);
            y += metrics.ascent() + metrics.descent() + 1;
        } else {
            y += 1;
        }
    }
    // Under a name, the size is drawn only when at least 11 points remain above the label's
    // bottom; with no name it takes the first line unchecked.
    if (size && (name.isEmpty() || !(y + 11 > rule.rect.maxY()))) {
        QColor faint = text;
        faint.setAlphaF(rule.dark ? 0.6f : 0.62f);
        line(painter, *size, Fonts::system(10.5, QFont::Normal), faint, rule.rect, y);
    }
}

QString nameOf(const DiskNode& node, int depth) {
    switch (node.kind) {
        case Kind::folder:
        case Kind::package:
            // The focus folder (depth 0) gets no name on its tile, so its label carries only the
            // size.
            return depth == 0 ? QString() : QFile::decodeName(QByteArray::fromStdString(node.name));
        case Kind::file:
            return QFile::decodeName(QByteArray::fromStdString(node.name));
        case Kind::smallFiles:
            return MapLook::smallFiles(node.fileCount);
        case Kind::unseen:
            return MapLook::unseenSpace();
    }
    return {};
}

struct Painter {
    QPainter& painter;
    const std::atomic<bool>* cancelled;

    // A null flag means the paint can never be cancelled.
    bool isCancelled() const { return cancelled != nullptr && cancelled->load(std::memory_order_relaxed); }

    // Answers false once cancelled, and each level of the recursion then returns false at once,
    // leaving the rest of the tree unpainted.
    bool draw(const MapTile& tile, int depth) {
        if (isCancelled()) return false;
        const DiskNode& node = *tile.node;
        const MapRect path = pathRect(tile.rect);
        const double radius = cornerRadius(path);
        QPainterPath shape;
        if (radius > 0)
            shape.addRoundedRect(toQt(path), radius, radius);
        else
            shape.addRect(toQt(path));
        painter.fillPath(shape, fillColour(node, depth));
        if (hasCushion(node.kind, path)) paintCushion(painter, shape, path);
        if (node.kind == Kind::unseen)
            hatch(painter, {tile.rect.x + 1, tile.rect.y + 1, tile.rect.width - 2, tile.rect.height - 2});

        if (const std::optional<Label> rule = labelFor(node.kind, tile.rect)) {
            std::optional<QString> size;
            if (rule->withSize) size = Format::bytes(node.size);
            label(painter, nameOf(node, depth), size, *rule);
        }
        for (const MapTile& child : tile.children)
            if (!draw(child, depth + 1)) return false;
        return true;
    }
};

} // namespace

MapRect pathRect(const MapRect& tile) {
    // E.g. a 10×10 tile at (0,0) becomes (0.5, 0.5, 9, 9), leaving a one-point gap between
    // neighbours; tiles of 3 points or less keep their full size.
    if (tile.width > 3 && tile.height > 3) return {tile.x + 0.5, tile.y + 0.5, tile.width - 1, tile.height - 1};
    return tile;
}

double cornerRadius(const MapRect& path) {
    // E.g. a 9×9 path gets 2.25; a 3×3 path would get 0.75, below 1, so 0 and square corners.
    const double radius = std::min(std::min(path.width, path.height) * 0.25, 3.0);
    return radius >= 1 ? radius : 0;
}

bool hasCushion(DiskNode::Kind kind, const MapRect& path) {
    return (kind == Kind::file || kind == Kind::smallFiles) && path.width >= 6 && path.height >= 6;
}

QColor fillColour(const DiskNode& node, int depth) {
    // The tint grows by 0.022 per level up to depth 7: depth 0 gives j = 0.11, so a folder there
    // is (0.11, 0.1122, 0.1298); depth 7 or deeper gives j = 0.264.
    const double j = 0.11 + 0.022 * static_cast<double>(std::min(depth, 7));
    switch (node.kind) {
        case Kind::folder:
            return rgb(j, 1.02 * j, 1.18 * j);
        case Kind::package:
            return rgb(j + 0.06423529411764706, j + 0.08752941176470588, j + 0.22);
        case Kind::file: {
            const std::shared_ptr<const DiskNode> folder = node.parent.lock();
            // A file's colour comes from its kind, judged by its own name and its parent folder's
            // name; a parent already gone is passed as an empty name.
            return kindColour(FileKinds::of(node.name, folder ? std::string_view(folder->name) : std::string_view()));
        }
        case Kind::smallFiles:
            return rgb(0.33, 0.36, 0.43);
        case Kind::unseen:
            return rgb(0.09, 0.10, 0.16);
    }
    return rgb(0, 0, 0);
}

std::optional<Label> labelFor(DiskNode::Kind kind, const MapRect& tile) {
    const double x = tile.x, y = tile.y, w = tile.width, h = tile.height;
    switch (kind) {
        case Kind::folder:
        case Kind::package:
            // Folders and packages get one bold 13-point line at the top, leaving the rest of the
            // tile to their children.
            if (w >= 46 && h >= 34) return Label{{x + 5, y + 2, w - 10, 13}, true, false, true};
            return std::nullopt;
        case Kind::file:
            // Files get dark text, and a size line only from 30 points high; e.g. a 60×20 file
            // tile gives the rect (x+4, y+3, 52, 14) and no size.
            if (w >= 56 && h >= 16) return Label{{x + 4, y + 3, w - 8, h - 6}, h >= 30, true, false};
            return std::nullopt;
        case Kind::smallFiles:
            if (w >= 70 && h >= 16) return Label{{x + 4, y + 3, w - 8, h - 6}, h >= 30, false, false};
            return std::nullopt;
        case Kind::unseen:
            if (w >= 90 && h >= 16) return Label{{x + 6, y + 4, w - 12, h - 8}, h >= 30, false, false};
            return std::nullopt;
    }
    return std::nullopt;
}

QImage render(const MapLayout& layout, double scale, const std::atomic<bool>* cancelled) {
    if (!std::isfinite(scale) || !(scale > 0) || !std::isfinite(layout.width()) || !std::isfinite(layout.height()))
        return {};
    // Sides are truncated: a 400.7×300 layout at scale 2 gives 801×600 pixels.
    const double pixelWidth = std::trunc(layout.width() * scale);
    const double pixelHeight = std::trunc(layout.height() * scale);
    // QImage sides are ints; a bitmap beyond them cannot be made either.
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > 32767 || pixelHeight > 32767) return {};
    QImage image(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // With this ratio the painter works in layout points.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so it has finished with the image before the image is
        // returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
        Painter drawing{painter, cancelled};
        if (!drawing.draw(layout.root(), 0)) return {};
    }
    return image;
}

} // namespace brightnook::MapRenderer

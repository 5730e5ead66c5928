/*
 * Maps the symbol names the screens use onto SVG icons compiled into the resources, rasterises an
 * icon as a square image tinted with any brush, and keeps recent rasters in a cache keyed by name,
 * side and brush. The fixed table answers names, resourcePath and exists, and image renders and
 * caches. paint and icon both go through image, so they share its cache and its size limits.
 * exists and image register the resources first, before any icon file is opened.
 */
#include "app/toolkit/look/Symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// The icons live in a static library, so their resources must be registered
// by hand once (outside any namespace, as Qt's macro requires).
static void registerIconResources() {
    // The lambda runs on the first call only: a function-local static is initialised once, even
    // under concurrent first calls, so later calls just read the flag.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace brightnook::Symbols {

namespace {

// Symbol names as the screens use them, and the icon that draws each.
const QHash<QString, QString>& table() {
    // Built on first use and never changed. Lookups are exact and case-sensitive, and several
    // names may share one icon: "magnifyingglass" and "magnifyingglass.circle.fill" both draw
    // "search".
    static const QHash<QString, QString> names{
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("magnifyingglass.circle.fill"), QStringLiteral("search")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("x-circle-fill")},
        {QStringLiteral("xmark"), QStringLiteral("x-lg")},
        {QStringLiteral("trash.fill"), QStringLiteral("trash-fill")},
        {QStringLiteral("scissors"), QStringLiteral("scissors-fill")},
        {QStringLiteral("doc.on.doc.fill"), QStringLiteral("files-fill")},
        {QStringLiteral("square.grid.2x2.fill"), QStringLiteral("grid-fill")},
        {QStringLiteral("square.grid.3x3.fill"), QStringLiteral("grid-3x3-gap-fill")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("arrow-down-circle-fill")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("volume-up-fill")},
        {QStringLiteral("speaker.slash.fill"), QStringLiteral("volume-mute-fill")},
        {QStringLiteral("checkmark"), QStringLiteral("check-lg")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("patch-check-fill")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamation-triangle-fill")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("arrow-clockwise")},
        {QStringLiteral("arrow.uturn.backward.circle.fill"), QStringLiteral("arrow-left-circle-fill")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("arrow-down-up")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up")},
        {QStringLiteral("internaldrive.fill"), QStringLiteral("device-hdd-fill")},
        {QStringLiteral("internaldrive"), QStringLiteral("hdd")},
        {QStringLiteral("externaldrive.fill"), QStringLiteral("usb-drive-fill")},
        {QStringLiteral("house.fill"), QStringLiteral("house-fill")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-fill")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-plus")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("file-earmark-text-fill")},
        {QStringLiteral("sparkles"), QStringLiteral("stars")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders")},
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("filter")},
        {QStringLiteral("shippingbox.fill"), QStringLiteral("box-seam-fill")},
        {QStringLiteral("rectangle.stack.fill"), QStringLiteral("layers-fill")},
        {QStringLiteral("puzzlepiece.extension.fill"), QStringLiteral("puzzle-fill")},
        {QStringLiteral("gearshape.2.fill"), QStringLiteral("gear-wide-connected")},
        {QStringLiteral("bolt.horizontal.fill"), QStringLiteral("lightning-charge-fill")},
        {QStringLiteral("archivebox.fill"), QStringLiteral("archive-fill")},
        {QStringLiteral("power.circle.fill"), QStringLiteral("power")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("shield-lock-fill")},
        {QStringLiteral("key.fill"), QStringLiteral("key-fill")},
        {QStringLiteral("eye"), QStringLiteral("eye")},
        {QStringLiteral("eye.slash.fill"), QStringLiteral("eye-slash-fill")},
        {QStringLiteral("cursorarrow.rays"), QStringLiteral("cursor-fill")},
        {QStringLiteral("waveform"), QStringLiteral("soundwave")},
    };
    return names;
}

// Turns a brush into text for the raster cache key, so brushes that key alike share a raster. A
// solid brush gives its ARGB in hex. A gradient gives its type, then a linear one's start and
// final stop, then each stop's position and ARGB. Any other brush gives "other".
QString brushKey(const QBrush& brush) {
    if (brush.style() == Qt::SolidPattern) return QString::number(brush.color().rgba(), 16);
    if (const QGradient* g = brush.gradient()) {
        QString key = QString::number(int(g->type()));
        if (g->type() == QGradient::LinearGradient) {
            const auto* linear = static_cast<const QLinearGradient*>(g);
            key += QStringLiteral("/%1,%2,%3,%4")
                       .arg(linear->start().x())
                       .arg(linear->start().y())
                       .arg(linear->finalStop().x())
                       .arg(linear->finalStop().y());
        }
        for (const auto& stop : g->stops())
            key += QStringLiteral("/%1:%2").arg(stop.first).arg(stop.second.rgba(), 0, 16);
        return key;
    }
    return QStringLiteral("other");
}

} // namespace

// In the hash's own order, which is no set order.
QStringList names() { return table().keys(); }

QString resourcePath(const QString& name) {
    const auto it = table().constFind(name);
    // An unknown name gives an empty path, which exists and image both take as no icon;
    // "trash.fill" gives ":/icons/trash-fill.svg".
    if (it == table().constEnd()) return {};
    return QStringLiteral(":/icons/%1.svg").arg(*it);
}

bool exists(const QString& name) {
    registerIconResources();
    const QString path = resourcePath(name);
    return !path.isEmpty() && QFile::exists(path);
}

QImage image(const QString& name, int side, const QBrush& brush) {
    registerIconResources();
    // A side outside 1…4096 gives a null image before any file is read or any cache entry made.
    if (side <= 0 || side > 4096) return {};
    const QString path = resourcePath(name);
    if (path.isEmpty()) return {};

    // Each insert costs 1, so the cache holds at most 400 rasters and drops the least recently
    // used. A hit is returned as an implicitly shared copy.
    static QCache<QString, QImage> cache(400);
    // For example "xmark@32#" followed by the brush's key; the same symbol at another side or tint
    // is a separate entry.
    const QString key = name + QLatin1Char('@') + QString::number(side) + QLatin1Char('#') + brushKey(brush);
    if (const QImage* hit = cache.object(key)) return *hit;

    QSvgRenderer renderer(path);
    // A file that does not parse gives a null image and nothing is cached, so each later call
    // parses it again.
    if (!renderer.isValid()) return {};
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    // Transparent first, so pixels the icon does not cover keep alpha 0 and the SourceIn fill
    // leaves them empty.
    result.fill(Qt::transparent);
    {
        QPainter p(&result);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
        // Keep the icon's coverage, replace its colour by the brush.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // A gradient in bounding-box coordinates spans the icon's square.
        p.fillRect(result.rect(), brush);
    }
    // The cache owns this heap copy and deletes it on eviction.
    cache.insert(key, new QImage(result));
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QBrush& brush) {
    // The icon is square, so the shorter side wins. A 40 × 24 rect gives 24; on a device with
    // ratio 2 that is a 48-pixel image drawn into the 24 × 24 square centred in the rect.
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so the raster never has fewer pixels than the target covers: side 13 at ratio
    // 1.25 is 16.25, giving 17.
    const int pixels = int(std::ceil(side * ratio));
    const QImage img = image(name, pixels, brush);
    if (img.isNull()) return;
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // save and restore keep the smoothing hint from outliving this call on the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, img);
    painter.restore();
}

QIcon icon(const QString& name, const QColor& colour) {
    QIcon result;
    // Three raster sizes let the icon pick the nearest for its widget; an unknown name leaves all
    // three null and gives an empty QIcon.
    for (int side : {16, 32, 64}) {
        const QImage img = image(name, side, colour);
        if (!img.isNull()) result.addPixmap(QPixmap::fromImage(img));
    }
    return result;
}

} // namespace brightnook::Symbols

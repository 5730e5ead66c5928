/*
 * Paints a file's preview: its picture when the thumbnail cache holds it, otherwise its icon.
 * PreviewSource answers from the cache at once and otherwise starts one background request per
 * path and size. It keeps the cancel handle of each request and a set of keys that came back
 * empty. When a request ends it emits `ready`; FileThumbnail connects that signal to update(), so
 * the repaint asks preview() again. Hiding the widget cancels the requests still out, and the
 * shadow settings change the widget's fixed size.
 */
#include "app/duplicates/FileThumbnail.h"

#include "app/toolkit/look/Icons.h"
#include "app/toolkit/look/Surfaces.h"
#include "app/toolkit/look/Thumbnails.h"
#include "app/toolkit/model/FileKind.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brightnook {
namespace {

// Joins path and size with '#', e.g. "/a.png" at 64 gives "/a.png#64", so one file at two sizes
// has separate pending entries and misses.
QByteArray requestKey(const std::string& path, int size) {
    return QByteArray::fromStdString(path + '#' + std::to_string(size));
}

// Images, PDF documents and videos have pictures: other kinds show their
// icon without asking.
bool hasPicture(const std::string& path) {
    const FileKind kind = FileKinds::of(path);
    return kind == FileKind::image || kind == FileKind::video || Thumbnails::makerFor(path) == Thumbnails::Maker::pdf;
}

} // namespace

PreviewSource::PreviewSource(QObject* parent) : QObject(parent) {}

PreviewSource::~PreviewSource() { cancelPending(); }

// The cache is checked before the pending and miss sets, so a picture cached by any requester
// shows even while this source still has a request out for it.
std::optional<QImage> PreviewSource::preview(const std::string& path, int size) {
    if (!hasPicture(path)) return std::nullopt;
    if (std::optional<QImage> ready = Thumbnails::cached(path, size)) return ready;
    const QByteArray key = requestKey(path, size);
    // A key is asked for at most once while its request is out, and not again after a miss until
    // forgetMisses() clears `without_`.
    if (pending_.count(key) || without_.count(key)) return std::nullopt;
    // The callback drops the pending entry first, so the repaint that `ready` triggers can ask
    // again if nothing landed in the cache.
    pending_[key] = Thumbnails::imageAsync(path, size, this, [this, key](std::optional<QImage> image) {
        pending_.erase(key);
        if (!image) without_.insert(key);
        Q_EMIT ready();
    });
    return std::nullopt;
}

void PreviewSource::cancelPending() {
    // Each stored cancel flag is set. Clearing the map lets later paints request again, while
    // recorded misses are kept.
    for (auto& [key, cancel] : pending_) cancel->store(true);
    pending_.clear();
}

void PreviewSource::paint(QPainter& painter, const QRectF& place, const std::string& path) {
    // The size asked for is the place's width rounded, e.g. 63.6 asks at 64.
    const int size = static_cast<int>(std::lround(place.width()));
    if (std::optional<QImage> image = preview(path, size)) {
        // Fits inside the place keeping the aspect ratio and centred, e.g. a 200×100 picture in
        // 64×64 becomes 64×32, 16 down from the top.
        QSizeF fitted = QSizeF(image->size()).scaled(place.size(), Qt::KeepAspectRatio);
        const QRectF target(place.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The corner radius is 16% of the fitted picture's shorter side, e.g. 5.12 for 64×32.
        painter.setClipPath(Surfaces::continuousRect(target, std::min(target.width(), target.height()) * 0.16));
        painter.drawImage(target, *image);
        painter.restore();
        return;
    }
    // The icon also covers the wait for a request and any recorded miss.
    Icons::icon(path).paint(&painter, place.toRect());
}

FileThumbnail::FileThumbnail(const std::string& path, int side, QWidget* parent)
    : QWidget(parent), path_(path), side_(side), source_(new PreviewSource(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    connect(source_, &PreviewSource::ready, this, qOverload<>(&QWidget::update));
}

// Checks the cache only, at `side_`, the size paint() asks for since `place` is `side_` wide; it
// starts no request.
bool FileThumbnail::showsPicture() const { return Thumbnails::cached(path_, side_).has_value(); }

void FileThumbnail::setShadow(double opacity, double radius, double drop) {
    shadowOpacity_ = opacity;
    shadowRadius_ = radius;
    shadowDrop_ = drop;
    setFixedSize(sizeHint());
    update();
}

QSize FileThumbnail::sizeHint() const {
    const int room = static_cast<int>(std::ceil(shadowRadius_));
    // Room for the blur on every side plus the drop below, e.g. side 64, radius 7.5, drop 3 gives
    // 80×83.
    return {side_ + 2 * room, side_ + 2 * room + static_cast<int>(std::ceil(shadowDrop_))};
}

// Showing again repaints, and that paint asks anew.
void FileThumbnail::hideEvent(QHideEvent*) { source_->cancelPending(); }

void FileThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double room = std::ceil(shadowRadius_);
    const QRectF place(room, room, side_, side_);
    if (shadowOpacity_ > 0) {
        QPainterPath outline;
        // Inset by 2 so the shadow's edge stays behind the picture, rounded like the picture's
        // clip.
        outline.addRoundedRect(place.adjusted(2, 2, -2, -2), side_ * 0.16, side_ * 0.16);
        Surfaces::shadow(painter, outline, QColor::fromRgbF(0, 0, 0, float(shadowOpacity_)), shadowRadius_,
                         QPointF(0, shadowDrop_));
    }
    source_->paint(painter, place, path_);
}

} // namespace brightnook

#include "tools/preview/PreviewMakers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QVariant>

#include <libffmpegthumbnailer/videothumbnailer.h>
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}
#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brightnook::PreviewMakers {
namespace {

QImage fitted(QImage image, int side) {
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// A path that reaches the open file whatever happens to its name meanwhile.
std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool shouldStop(const QVariant& closure) {
    const auto* clock = reinterpret_cast<const QElapsedTimer*>(closure.value<quintptr>());
    return clock->hasExpired(documentTimeLimitMilliseconds);
}

// The document and video libraries report every oddity of every file on the
// standard error; a file without a preview keeps its icon and needs no words.
void quietDocumentLibrary() {
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
}

void quietVideoLibraries() { av_log_set_level(AV_LOG_QUIET); }

// Reading a video stops when it takes too long: the libraries ask between
// reads.
int videoInterrupted(void* opaque) {
    const auto* clock = static_cast<const QElapsedTimer*>(opaque);
    return clock->hasExpired(videoTimeLimitMilliseconds) ? 1 : 0;
}

// The containers a video file may be. A playlist or a list of other files
// (HLS, DASH, concat, image sequences) would open files beside the one asked
// about, so those never open.
constexpr const char* videoFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,asf,mpeg,mpegts,mpegvideo,"
    "m4v,ogg,rm,mxf,dv,nuv,ivf,yuv4mpegpipe,h261,h263,h264,hevc";

// The larger side of the file's first video stream, as far as it is known
// yet; 0 when not.
int videoSide(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->width > 0 && parameters->height > 0)
            return std::max(parameters->width, parameters->height);
    }
    return 0;
}

} // namespace

std::optional<QImage> document(int fd, int side) {
    quietDocumentLibrary();
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&file);
    if (!document || document->isLocked() || document->numPages() < 1) return std::nullopt;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page) return std::nullopt;
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0 && points.height() > 0)) return std::nullopt;
    const double dpi = 72.0 * side / std::max(points.width(), points.height());
    QElapsedTimer clock;
    clock.start();
    const QVariant closure = QVariant::fromValue(reinterpret_cast<quintptr>(&clock));
    QImage result =
        page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr, &shouldStop, closure);
    if (result.isNull() || shouldStop(closure)) return std::nullopt;
    return fitted(std::move(result), side);
}

std::optional<QImage> video(int fd, int side) {
    quietVideoLibraries();
    QElapsedTimer clock;
    clock.start();
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return std::nullopt;
    context->interrupt_callback.callback = &videoInterrupted;
    context->interrupt_callback.opaque = &clock;
    // The open file only: a container that names other inputs reaches no
    // network, and no container that lists other files opens at all.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", videoFormats, 0);
    const int opened = avformat_open_input(&context, fdPath(fd).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened != 0) return std::nullopt; // the context is freed on failure
    std::optional<QImage> result;
    try {
        ffmpegthumbnailer::VideoThumbnailer thumbnailer;
        // The frame comes scaled to the preview's size, never enlarged: no
        // picture of the video's full size is made.
        const int known = videoSide(context);
        thumbnailer.setThumbnailSize(known > 0 ? std::min(side, known) : side);
        thumbnailer.setMaintainAspectRatio(true);
        thumbnailer.setSeekPercentage(10);
        std::vector<std::uint8_t> pixels;
        const ffmpegthumbnailer::VideoFrameInfo frame =
            thumbnailer.generateThumbnail(fdPath(fd), ThumbnailerImageType::Rgb, pixels, context);
        if (frame.width > 0 && frame.height > 0 &&
            pixels.size() >= std::size_t(frame.width) * std::size_t(frame.height) * 3 && !videoInterrupted(&clock)) {
            QImage picture =
                QImage(pixels.data(), frame.width, frame.height, frame.width * 3, QImage::Format_RGB888).copy();
            // A video whose size was learnt only while reading it is not
            // shown larger than it is.
            const int learnt = videoSide(context);
            if (!picture.isNull()) result = fitted(std::move(picture), learnt > 0 ? std::min(side, learnt) : side);
        }
    } catch (...) {
        result.reset();
    }
    avformat_close_input(&context);
    return result;
}

} // namespace brightnook::PreviewMakers

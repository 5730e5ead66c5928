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
#include <string_view>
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

// The decoders of the video streams previews are made of, and of the sound
// tracks and subtitles that videos usually carry beside them (the
// thumbnailer opens the decoder of every stream while it looks into a
// file); no other decoder reads a file here.
constexpr const char* videoDecoders =
    "h264,hevc,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4,mpeg1video,mpeg2video,mjpeg,vp8,vp9,libvpx,libvpx-vp9,av1,"
    "libdav1d,libaom-av1,theora,vc1,wmv1,wmv2,wmv3,h261,h263,h263p,flv,vp6,vp6f,vp6a,rv10,rv20,rv30,rv40,"
    "prores,dvvideo,cinepak,nuv,rawvideo,"
    "aac,aac_fixed,mp3float,mp3,mp2float,mp2,ac3,ac3_fixed,eac3,opus,libopus,vorbis,libvorbis,amrnb,amrwb,"
    "wmav1,wmav2,pcm_s16le,pcm_s16be,pcm_s24le,pcm_u8,pcm_f32le,pcm_alaw,pcm_mulaw,"
    "mov_text,subrip,ass,ssa,webvtt";

bool listed(std::string_view list, std::string_view name) {
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (list.substr(start, comma - start) == name) return true;
        start = comma + 1;
    }
    return false;
}

// The file open at `fd` looked at by the video libraries within the lists
// above and the time limit: the larger side of the video stream a preview is
// made of (the first, as the thumbnailer takes it; 0 when it is not known),
// or nothing when it is no video that is read here. The thumbnailer opens the
// file again by itself, without the lists, and opens the decoder of every
// stream it finds: a file with any stream whose decoder is not listed is not
// read further.
std::optional<int> videoLookedAt(int fd) {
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
    av_dict_set(&options, "codec_whitelist", videoDecoders, 0);
    const int opened = avformat_open_input(&context, fdPath(fd).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened != 0) return std::nullopt; // the context is freed on failure
    std::optional<int> side;
    if (avformat_find_stream_info(context, nullptr) >= 0 && !videoInterrupted(&clock)) {
        bool allListed = true;
        const AVCodecParameters* first = nullptr;
        for (unsigned int i = 0; i < context->nb_streams; ++i) {
            const AVCodecParameters* parameters = context->streams[i]->codecpar;
            // A stream no decoder reads (a font, a time code) opens none.
            const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
            if (decoder && !listed(videoDecoders, decoder->name)) allListed = false;
            if (!first && parameters->codec_type == AVMEDIA_TYPE_VIDEO) first = parameters;
        }
        if (allListed && first) side = std::max(0, std::max(first->width, first->height));
    }
    avformat_close_input(&context);
    return side;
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
    const std::optional<int> known = videoLookedAt(fd);
    if (!known) return std::nullopt;
    std::optional<QImage> result;
    try {
        ffmpegthumbnailer::VideoThumbnailer thumbnailer;
        // The frame comes scaled to the preview's size, never enlarged: no
        // picture of the video's full size is made.
        const int fits = *known > 0 ? std::min(side, *known) : side;
        thumbnailer.setThumbnailSize(fits);
        thumbnailer.setMaintainAspectRatio(true);
        thumbnailer.setSeekPercentage(10);
        std::vector<std::uint8_t> pixels;
        // It opens the file itself, by a path to the open file: a context
        // opened here it would not take whole. Its time is bounded by the
        // process's own limit.
        const ffmpegthumbnailer::VideoFrameInfo frame =
            thumbnailer.generateThumbnail(fdPath(fd), ThumbnailerImageType::Rgb, pixels);
        if (frame.width > 0 && frame.height > 0 &&
            pixels.size() >= std::size_t(frame.width) * std::size_t(frame.height) * 3) {
            QImage picture =
                QImage(pixels.data(), frame.width, frame.height, frame.width * 3, QImage::Format_RGB888).copy();
            if (!picture.isNull()) result = fitted(std::move(picture), fits);
        }
    } catch (...) {
        result.reset();
    }
    return result;
}

} // namespace brightnook::PreviewMakers

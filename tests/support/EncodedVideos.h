// Real videos encoded on the spot by the video libraries: a container or a
// raw stream of a few frames of one colour, as cameras, phones and tools
// write them.
#pragma once

#include <QColor>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace brightnook::test {

namespace detail {

inline bool encodeVideo(const std::string& path, const char* muxer, const char* encoder, int width, int height, int fps,
                        int frames, const QColor& colour) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) return false;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, path.c_str()) < 0) return false;
    const auto closeFormat = [](AVFormatContext* format) {
        if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
        avformat_free_context(format);
    };
    std::unique_ptr<AVFormatContext, decltype(closeFormat)> format(raw, closeFormat);
    const auto freeCodec = [](AVCodecContext* context) { avcodec_free_context(&context); };
    std::unique_ptr<AVCodecContext, decltype(freeCodec)> context(avcodec_alloc_context3(codec), freeCodec);
    const auto freeFrame = [](AVFrame* frame) { av_frame_free(&frame); };
    std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av_frame_alloc(), freeFrame);
    const auto freePacket = [](AVPacket* packet) { av_packet_free(&packet); };
    std::unique_ptr<AVPacket, decltype(freePacket)> packet(av_packet_alloc(), freePacket);
    if (!context || !frame || !packet) return false;
    context->width = width;
    context->height = height;
    context->time_base = AVRational{1, fps};
    context->framerate = AVRational{fps, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = fps;
    context->max_b_frames = 0;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (std::string_view(encoder) == "libx264") av_dict_set(&options, "preset", "ultrafast", 0);
    if (std::string_view(encoder) == "libx265") {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params", "log-level=none", 0);
    }
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, context.get()) < 0) return false;
    stream->time_base = context->time_base;
    if (!(format->oformat->flags & AVFMT_NOFILE) && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    if (avformat_write_header(format.get(), nullptr) < 0) return false;

    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    const int y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
    const int u = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
    const int v = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
    const auto drain = [&] {
        for (;;) {
            const int received = avcodec_receive_packet(context.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
            if (received < 0) return false;
            av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format.get(), packet.get()) < 0) return false;
        }
    };
    for (int i = 0; i < frames; ++i) {
        if (av_frame_make_writable(frame.get()) < 0) return false;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) frame->data[0][row * frame->linesize[0] + column] = y;
        for (int row = 0; row < height / 2; ++row)
            for (int column = 0; column < width / 2; ++column) {
                frame->data[1][row * frame->linesize[1] + column] = u;
                frame->data[2][row * frame->linesize[2] + column] = v;
            }
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0 || !drain()) return false;
    }
    if (avcodec_send_frame(context.get(), nullptr) < 0 || !drain()) return false;
    return av_write_trailer(format.get()) >= 0;
}

} // namespace detail

// `frames` frames of `colour`, `width` × `height` at `fps`, encoded by
// `encoder` (a name the video libraries know: "libx264", "libx265",
// "mpeg2video", "mpeg4") and written by `muxer` ("mp4", "ipod", "m4v", or a
// raw stream: "h264", "hevc", "mpeg2video") to `path`. False when any step
// fails. Encoded in a child process: an encoder may keep memory of its own to
// the end, which is none of the test's.
inline bool writeEncodedVideo(const std::string& path, const char* muxer, const char* encoder, int width, int height,
                              int fps, int frames, const QColor& colour) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(detail::encodeVideo(path, muxer, encoder, width, height, fps, frames, colour) ? 0 : 1);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace brightnook::test

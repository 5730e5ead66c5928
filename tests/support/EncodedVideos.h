// Real videos encoded on the spot by the video libraries: a container or a
// raw stream of a few frames of one colour, as cameras, phones and tools
// write them.
#pragma once

#include <QColor>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace brightnook::test {

namespace detail {

// Builds a file from a single stream of `frames` identical pictures. It returns false at the first
// failing step, and every object it holds is freed on the way out.
inline bool encodeVideo(const std::string& path, const char* muxer, const char* encoder, int width, int height, int fps,
                        int frames, const QColor& colour) {
    // Silences the library's log so tests that run this many times stay quiet.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // An encoder name the library does not know fails here, before any file is created.
    if (!codec) return false;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, path.c_str()) < 0) return false;
    const auto closeFormat = [](AVFormatContext* format) {
        // The file handle is closed only for muxers that use one; a muxer flagged AVFMT_NOFILE
        // never had `pb` opened.
        if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
        avformat_free_context(format);
    };
    // These owners are destroyed in reverse order (packet, frame, codec context, then format), so
    // the file is closed last on every early return.
    std::unique_ptr<AVFormatContext, decltype(closeFormat)> format(raw, closeFormat);
    const auto freeCodec = [](AVCodecContext* context) { avcodec_free_context(&context); };
    std::unique_ptr<AVCodecContext, decltype(freeCodec)> context(avcodec_alloc_context3(codec), freeCodec);
    const auto freeFrame = [](AVFrame* frame) { av_frame_free(&frame); };
    std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av_frame_alloc(), freeFrame);
    const auto freePacket = [](AVPacket* packet) { av_packet_free(&packet); };
    std::unique_ptr<AVPacket, decltype(freePacket)> packet(av_packet_alloc(), freePacket);
    // Covers a failed allocation of any of the three objects.
    if (!context || !frame || !packet) return false;
    context->width = width;
    context->height = height;
    // A time base of 1/fps makes each pts a frame number.
    context->time_base = AVRational{1, fps};
    context->framerate = AVRational{fps, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // A group of pictures one second long puts a key frame at every second, and with no B-frames
    // the packets come out in display order.
    context->gop_size = fps;
    context->max_b_frames = 0;
    // Containers that keep codec setup in their header need the encoder to produce it as global
    // extradata.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // The fastest preset keeps encoding time short for the x264 and x265 encoders.
    if (std::string_view(encoder) == "libx264") av_dict_set(&options, "preset", "ultrafast", 0);
    if (std::string_view(encoder) == "libx265") {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "x265-params", "log-level=none", 0);
    }
    const int opened = avcodec_open2(context.get(), codec, &options);
    // The dictionary is freed whether or not the open succeeded, because avcodec_open2 leaves
    // unused entries in it.
    av_dict_free(&options);
    if (opened < 0) return false;
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, context.get()) < 0) return false;
    // This is only a hint: avformat_write_header may change the stream's time base, which is why
    // drain rescales every packet.
    stream->time_base = context->time_base;
    // Only muxers that write through a file handle need it opened here.
    if (!(format->oformat->flags & AVFMT_NOFILE) && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    if (avformat_write_header(format.get(), nullptr) < 0) return false;

    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // The buffer is sized from the format, width and height set just above, so it must come after
    // them.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    // These are fixed-point sums, divided by 256 after adding 128 for rounding. For red (255, 0,
    // 0) they give y = 16958/256 + 16 = 82, u = -9562/256 + 128 = 91 (the division truncates
    // toward zero) and v = 28688/256 + 128 = 240.
    const int y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
    const int u = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
    const int v = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
    // Writes every packet the encoder has ready. EAGAIN (it wants more input) and EOF (it is fully
    // flushed) both count as success.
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
        // The encoder may still hold a reference to the previous buffer; making the frame writable
        // gives a private copy before it is repainted.
        if (av_frame_make_writable(frame.get()) < 0) return false;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) frame->data[0][row * frame->linesize[0] + column] = y;
        // The U and V planes are half the size in each direction; for 96 × 64 they are 48 × 32.
        for (int row = 0; row < height / 2; ++row)
            for (int column = 0; column < width / 2; ++column) {
                frame->data[1][row * frame->linesize[1] + column] = u;
                frame->data[2][row * frame->linesize[2] + column] = v;
            }
        // In a 1/fps time base, frame 10 at 10 fps falls at one second.
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0 || !drain()) return false;
    }
    // A null frame puts the encoder into draining mode, so drain returns on EOF once the held-back
    // packets are written.
    if (avcodec_send_frame(context.get(), nullptr) < 0 || !drain()) return false;
    // The trailer finishes the container, for example its index, so a missing trailer makes the
    // file fail.
    return av_write_trailer(format.get()) >= 0;
}

// A frame of `colour` in YUV 4:2:0.
inline void paint(AVFrame* frame, const QColor& colour) {
    // The same conversion as in encodeVideo, but sized by the frame itself. The frame must already
    // be YUV 4:2:0 with its buffers allocated.
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    const int y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
    const int u = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
    const int v = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
    for (int row = 0; row < frame->height; ++row)
        for (int column = 0; column < frame->width; ++column) frame->data[0][row * frame->linesize[0] + column] = y;
    for (int row = 0; row < frame->height / 2; ++row)
        for (int column = 0; column < frame->width / 2; ++column) {
            frame->data[1][row * frame->linesize[1] + column] = u;
            frame->data[2][row * frame->linesize[2] + column] = v;
        }
}

} // namespace detail

// One stream of a file written by writeEncodedStreams.
struct EncodedStream {
    enum class Kind {
        // Video streams get fps pictures.
        video, // a second of frames of `colour`
        // An audio stream is one second of samples at the rate set in encodeStreams.
        audio, // a second of silence
        cover, // one picture of `colour`, the file's cover
    };
    Kind kind = Kind::video;
    // The encoder is looked up by name, so an unknown name makes the whole write fail.
    const char* encoder = "mpeg4"; // "mpeg4", "ffv1", "aac", "flac", "png", …
    QColor colour = Qt::red;
    // Sets AV_DISPOSITION_DEFAULT on the stream.
    bool isDefault = false; // marked as the stream a player shows
};

namespace detail {

// Works in two passes: first it opens an encoder and creates a stream for every spec, since all
// streams must exist before the header is written; then it encodes and flushes each stream in
// turn. The picture size and rate are fixed.
inline bool encodeStreams(const std::string& path, const char* muxer, const std::vector<EncodedStream>& specs) {
    constexpr int width = 96, height = 64, fps = 10;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, path.c_str()) < 0) return false;
    const auto closeFormat = [](AVFormatContext* format) {
        if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
        avformat_free_context(format);
    };
    std::unique_ptr<AVFormatContext, decltype(closeFormat)> format(raw, closeFormat);
    const auto freeCodec = [](AVCodecContext* context) { avcodec_free_context(&context); };
    using Context = std::unique_ptr<AVCodecContext, decltype(freeCodec)>;
    const auto freeFrame = [](AVFrame* frame) { av_frame_free(&frame); };
    using Frame = std::unique_ptr<AVFrame, decltype(freeFrame)>;
    const auto freePacket = [](AVPacket* packet) { av_packet_free(&packet); };
    std::unique_ptr<AVPacket, decltype(freePacket)> packet(av_packet_alloc(), freePacket);
    // `contexts` and `streams` run in parallel with `specs`: index i belongs to spec i throughout.
    std::vector<Context> contexts;
    std::vector<AVStream*> streams;
    for (const EncodedStream& spec : specs) {
        const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder);
        if (!codec) return false;
        Context context(avcodec_alloc_context3(codec), freeCodec);
        if (!context) return false;
        if (spec.kind == EncodedStream::Kind::audio) {
            // Uses the encoder's first listed sample format, or S16 when it lists none.
            context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            context->sample_rate = 44100;
            av_channel_layout_default(&context->ch_layout, 1);
            // A time base of 1/44100 makes an audio pts a sample count.
            context->time_base = AVRational{1, context->sample_rate};
        } else {
            context->width = width;
            context->height = height;
            context->time_base = AVRational{1, fps};
            context->framerate = AVRational{fps, 1};
            // Cover pictures are painted as RGB24 pixels, the other video streams as YUV 4:2:0.
            context->pix_fmt = spec.kind == EncodedStream::Kind::cover ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
            context->gop_size = fps;
            context->max_b_frames = 0;
        }
        if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
        AVStream* stream = avformat_new_stream(format.get(), nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, context.get()) < 0) return false;
        stream->time_base = context->time_base;
        // A cover is marked as an attached picture, and that is the only thing telling it apart
        // from a video stream in the file.
        stream->disposition = (spec.isDefault ? AV_DISPOSITION_DEFAULT : 0) |
            (spec.kind == EncodedStream::Kind::cover ? AV_DISPOSITION_ATTACHED_PIC : 0);
        contexts.push_back(std::move(context));
        streams.push_back(stream);
    }
    // The packet is checked only here, after the streams exist; a null packet stops the write
    // before the file is opened.
    if (!packet ||
        (!(format->oformat->flags & AVFMT_NOFILE) && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0))
        return false;
    if (avformat_write_header(format.get(), nullptr) < 0) return false;
    // Sends one frame, where null flushes the encoder, then writes every packet this stream's
    // encoder has ready.
    const auto send = [&](std::size_t index, const AVFrame* frame) {
        if (avcodec_send_frame(contexts[index].get(), frame) < 0) return false;
        for (;;) {
            const int received = avcodec_receive_packet(contexts[index].get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
            if (received < 0) return false;
            av_packet_rescale_ts(packet.get(), contexts[index]->time_base, streams[index]->time_base);
            packet->stream_index = streams[index]->index;
            if (av_interleaved_write_frame(format.get(), packet.get()) < 0) return false;
        }
    };
    // Streams are encoded one after another; av_interleaved_write_frame buffers the packets and
    // orders them by time across streams.
    for (std::size_t index = 0; index < specs.size(); ++index) {
        AVCodecContext* context = contexts[index].get();
        Frame frame(av_frame_alloc(), freeFrame);
        if (!frame) return false;
        if (specs[index].kind == EncodedStream::Kind::audio) {
            frame->format = context->sample_fmt;
            // A frame_size of 0 means the encoder takes any size, and 1024 is used. With 1024 the
            // loop sends frames at 0, 1024, … 44032: 44 frames, slightly over one second.
            frame->nb_samples = context->frame_size > 0 ? context->frame_size : 1024;
            if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0)
                return false;
            for (int64_t samples = 0; samples < context->sample_rate; samples += frame->nb_samples) {
                if (av_frame_make_writable(frame.get()) < 0) return false;
                // Zeroes every plane the frame has, whether packed or planar.
                for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->data[plane]; ++plane)
                    std::fill_n(frame->data[plane], frame->linesize[plane], 0);
                frame->pts = samples;
                if (!send(index, frame.get())) return false;
            }
        } else {
            frame->format = context->pix_fmt;
            frame->width = context->width;
            frame->height = context->height;
            if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
            const QColor& colour = specs[index].colour;
            // A cover is a single picture; a video stream gets fps pictures, one second.
            const int pictures = specs[index].kind == EncodedStream::Kind::cover ? 1 : fps;
            for (int i = 0; i < pictures; ++i) {
                if (av_frame_make_writable(frame.get()) < 0) return false;
                if (context->pix_fmt == AV_PIX_FMT_RGB24) {
                    for (int row = 0; row < frame->height; ++row)
                        for (int column = 0; column < frame->width; ++column) {
                            // Each RGB24 pixel is three bytes in red, green, blue order.
                            std::uint8_t* pixel = frame->data[0] + row * frame->linesize[0] + column * 3;
                            pixel[0] = std::uint8_t(colour.red());
                            pixel[1] = std::uint8_t(colour.green());
                            pixel[2] = std::uint8_t(colour.blue());
                        }
                } else {
                    paint(frame.get(), colour);
                }
                frame->pts = i;
                if (!send(index, frame.get())) return false;
            }
        }
        // Each encoder is flushed right after its own frames, before the next stream starts.
        if (!send(index, nullptr)) return false;
    }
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
    // The child encodes and leaves by _exit, which skips atexit handlers and static destructors,
    // so nothing of the test process runs twice.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(detail::encodeVideo(path, muxer, encoder, width, height, fps, frames, colour) ? 0 : 1);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Succeeds only if this child exited normally with status 0; a child killed by a signal counts
    // as failure.
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file of the streams `specs`, in that order, written by `muxer`
// ("matroska", "mp4", …) to `path`: one file with several video streams, a
// sound track or a cover, as tools write them. Made in a child process, as
// above; false when any step fails.
inline bool writeEncodedStreams(const std::string& path, const char* muxer, const std::vector<EncodedStream>& specs) {
    // Same fork, exit and wait as writeEncodedVideo.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(detail::encodeStreams(path, muxer, specs) ? 0 : 1);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // True only for a normal exit with status 0.
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace brightnook::test

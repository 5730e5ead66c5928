/*
 * Blurs an 8- or 32-bit image in place, three times along each axis, each byte channel on its own.
 * For every column, then every row, the samples are copied into a scratch line. A running sum over
 * a window of 2·radius + 1 samples is then slid along it, and each average is written back.
 */
#include "app/toolkit/look/Blur.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace brightnook::Blur {

void boxBlur(QImage& image, int radius, Edge edge) {
    if (radius < 1 || image.isNull()) return;
    // After this conversion every channel is one byte, so channels is 1 or 4.
    if (image.depth() != 8 && image.depth() != 32) image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int channels = image.depth() / 8;
    const int w = image.width(), h = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar* const bits = image.bits();
    const int window = 2 * radius + 1;
    // Holds the unblurred samples, so the values written back never feed later sums.
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        // Down the columns first, then along the rows.
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            const int length = horizontal ? w : h, count = horizontal ? h : w;
            const qsizetype step = horizontal ? channels : stride;
            for (int n = 0; n < count; ++n) {
                for (int channel = 0; channel < channels; ++channel) {
                    uchar* const first = horizontal ? bits + n * stride + channel : bits + n * channels + channel;
                    for (int i = 0; i < length; ++i) line[i] = first[i * step];
                    const auto sample = [&](int i) {
                        if (i >= 0 && i < length) return line[i];
                        // Beyond the border, extend repeats the nearest pixel and transparent
                        // counts 0.
                        return edge == Edge::extend ? line[std::clamp(i, 0, length - 1)] : 0;
                    };
                    int sum = 0;
                    for (int i = -radius; i <= radius; ++i) sum += sample(i);
                    for (int i = 0; i < length; ++i) {
                        first[i * step] = uchar(sum / window);
                        // Adds the sample entering the window and drops the one leaving. The
                        // division truncates, so with radius 1, samples 0, 255, 255 give 170.
                        sum += sample(i + radius + 1) - sample(i - radius);
                    }
                }
            }
        }
    }
}

} // namespace brightnook::Blur

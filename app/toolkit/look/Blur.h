// The one blur of the look: covered content and soft shadows both use it.
#pragma once

class QImage;

namespace brightnook::Blur {

// What the blur sees beyond the image's border.
enum class Edge {
    extend,      // the border pixels repeat, so a filled image stays filled to its edge
    transparent, // nothing, so the picture fades out towards its border
};

// Blurs `image` in place: a box of half-width `radius` pixels, run three
// times along each axis, which comes close to a Gaussian of the same spread
// (about twice `radius`). Every 8-bit channel is blurred on its own, so it
// suits premultiplied ARGB32 and Alpha8 images alike; other formats are
// converted to premultiplied ARGB32 first. A radius below 1 changes nothing.
void boxBlur(QImage& image, int radius, Edge edge);

} // namespace brightnook::Blur

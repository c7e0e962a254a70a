/*
 * Turns decoded four-byte pixels into a brightness plane, or an empty 0 x 0 one when there is no
 * picture.
 */
#include "bursts/luma_plane.h"

namespace vistrel {

LumaPlane lumaOf(const DecodedImage& image) {
    LumaPlane plane;
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
        return plane;
    }
    plane.width = image.width;
    plane.height = image.height;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    plane.values.resize(count);
    const uint8_t* rgba = image.pixels;
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        // 0.299, 0.587, 0.114 in 1/65536ths, rounded.
        const uint32_t y = 19595u * rgba[0] + 38470u * rgba[1] + 7471u * rgba[2] + 32768u;
        // The weights add up to 65536, so white gives exactly 255 and the shifted sum always fits
        // a byte.
        plane.values[i] = static_cast<uint8_t>(y >> 16);
    }
    return plane;
}

}  // namespace vistrel

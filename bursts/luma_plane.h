#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/decoded_image.h"

namespace vistrel {

// The brightness of a picture, one byte per pixel, rows top to bottom: what the sharpness score
// and the look-alike hash read, so neither cares how the picture was decoded.
struct LumaPlane {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> values;

    uint8_t at(int32_t x, int32_t y) const {
        return values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// Rec. 601 weights in fixed point: the weights JPEG's own YCbCr uses, so a JPEG's luma survives
// a round trip through RGB to within rounding.
LumaPlane lumaOf(const DecodedImage& image);

}  // namespace vistrel

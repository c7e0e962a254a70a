#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// The development of a few windows of a Bayer sensor's unpacked data, the steps and numbers of
// LibRaw's own development (black level, white level, white balance, camera to sRGB, its output
// curve with its auto-brightness), so that a 1:1 tile costs the windows and not the whole sensor.
// The demosaicing is the gradient-corrected bilinear one (5 x 5: the colour's own bilinear
// estimate corrected by the Laplacian of the centre's colour), not LibRaw's AHD: a window differs
// from LibRaw's development by the demosaicing's small differences at edges.
struct BayerDevelopment {
    const uint16_t* raw = nullptr;  // the sensor's rows, margins included
    int64_t pitch = 0;              // samples a row
    int32_t top = 0;                // where the visible picture starts
    int32_t left = 0;
    int32_t width = 0;  // of the visible picture
    int32_t height = 0;
    uint32_t filters =
        0;  // LibRaw's pattern: colour 0 to 3 (3: the second green) of a visible site
    std::array<uint16_t, 4> black{};  // by colour, taken off before anything else
    std::array<float, 4> scale{};     // by colour: white balance x 65535 / white level
    bool convert = true;              // false: the camera's colours are output as they are
    float rgbCam[3][3] = {};          // camera to linear sRGB
    const uint16_t* curve = nullptr;  // 65536 entries: linear 16-bit to output, >> 8 for 8 bits
};

inline int32_t bayerColour(uint32_t filters, int32_t row, int32_t col) {
    return int32_t(filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
}

// The largest visible value less its black level: LibRaw lowers the white level to it when it
// comes close.
uint16_t bayerDataMaximum(const BayerDevelopment& d);

// The value the auto-brightness maps to white (LibRaw's t_white, in 1/8 of the 16-bit range): the
// first level from the top above which more than `threshold` of the pixels lie in some channel,
// counted on every other 2 x 2 site across and down, developed as one pixel for sixteen.
int32_t bayerAutoWhite(const BayerDevelopment& d, double threshold);

// The visible rectangles (each inside the picture) developed into 8-bit RGBA bands; only the
// rectangles' pixels are written. heldBytes is what the caller holds meanwhile: with the bands it
// must fit the decode budget, else none with errno = ENOMEM. None with errno = ECANCELED when the
// thread's decode is cancelled.
std::optional<PartialImage> developBayerWindows(const BayerDevelopment& d,
                                                const std::vector<PixelRect>& rects,
                                                uint64_t heldBytes);

}  // namespace vistrel

#pragma once

#include <cstdint>

#include "pipeline/decoded_image.h"

// Tile composition. A tile is tw x th packed 4-byte pixels. While composing, pixels keep the
// image's byte order R, G, B, A; the caller swaps R and B afterwards. All geometry follows the
// system's integer rules: divisions truncate toward zero, the fractional steps are single
// precision.

// Fills the w x h rectangle at (x, y), clipped to the tile, with one 32-bit pixel value.
void fillRect(uint8_t* tile, int32_t tw, int32_t th, int32_t x, int32_t y, int32_t w, int32_t h,
              uint32_t value);

// Copies the part of the w x h rectangle (destination corner dx, dy; source corner sx, sy) that
// lies inside both pictures, pixel for pixel; nothing else in the destination changes.
void copyRect(uint8_t* destination, int32_t dw, int32_t dh, const uint8_t* source, int32_t sw,
              int32_t sh, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w, int32_t h);

// Mode 0: the image at 1:1, centred, its window walked cropStep tile-sized steps.
void composeCenterCrop(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                       int32_t cropStep);

// Mode 1: the four corners (moved inward by the fraction plus cropStep tenths, wrapping at 1) and
// a half-size centre window walked cropStep steps. Returns the mode drawn: 0 when the image is
// not larger than the tile in both directions (then it is mode 0 without steps), else 1.
uint32_t composeCenterCorners(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                              float cornerFraction, int32_t cropStep);

// Mode 2: the whole image scaled to fit, centred on background bars. The tile block is the work
// area: no second buffer.
void composeFullThumbnail(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image);

// Crops the image in place to its centred window of the given width / height ratio. A window that
// would be 0 pixels wide or high keeps 1 pixel, so the image never becomes empty.
void cropToAspect(DecodedImage& image, float aspect);

// Composes the tile for a view mode and returns the mode actually drawn. "Fit window" crops the
// image in place. A mode outside 0..3 is drawn as "Full thumbnail" and reported as such.
uint32_t composeTile(uint8_t* tile, int32_t tw, int32_t th, DecodedImage& image, uint32_t viewMode,
                     int32_t cornerOffset, int32_t cropStep);

// R, G, B, A to B, G, R, A (and back) for every pixel.
void swapRedBlue(uint8_t* pixels, int64_t count);

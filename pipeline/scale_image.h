#pragma once

#include <cstdint>

#include "pipeline/decoded_image.h"

namespace vistrel {

// Scales the whole image into a packed dw x dh destination of 4-byte pixels. Shrinking in both
// directions filters (sRGB-aware, alpha-weighted, Mitchell); everything else takes the nearest
// pixel by exact integer steps: destination (i, j) = source (i * W / dw, j * H / dh).
void scaleImage(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image);

// The nearest-pixel rule on its own; also the fall-back when the filter has no working memory.
void scaleNearest(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image);

// The filter of scaleImage applied to the part (x0, y0) to (x1, y1) of the image, in its pixels
// (fractions allowed), filling the whole dw x dh destination. Without working memory for the
// filter it takes the nearest pixel of that part instead.
void scaleRegion(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image, float x0,
                 float y0, float x1, float y1);

// scaleRegion for an image whose every pixel is grey and opaque (R = G = B, A = 255): the filter
// runs on one channel instead of four, with the same result.
void scaleGreyRegion(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image,
                     float x0, float y0, float x1, float y1);

// A fast area average of the part (x0, y0) to (x1, y1) into the whole dw x dh destination, for
// an opaque image shrunk in both directions: each destination pixel is the mean of the source
// pixels it covers (in 1/256 steps, in the file's gamma), about ten times quicker than the filter.
// False, with nothing written, when the image has a pixel that is not opaque, is not shrunk, or
// the working memory is missing: the caller then filters.
bool scaleAreaOpaque(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image,
                     float x0, float y0, float x1, float y1);

}  // namespace vistrel

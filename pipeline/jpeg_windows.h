#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

// Decodes, with libjpeg's partial decoding, only the rows and columns of a JPEG that hold the
// rectangles, plus a margin of one iMCU on every side so that every pixel in a rectangle has the
// bytes of a full decode; the rest of the data is read through as a full decode reads it. Returns
// none when that cannot be promised or would not save work: progressive, arithmetic-coded or
// multi-scan files, colour spaces other than grey, YCbCr and RGB, windows that cover the image, a
// pixel block that cannot be allocated, and any library error or warning raised while it decodes,
// skips (skipped rows are entropy-decoded, so damage there is seen too), or reads the markers up to
// the end of image: a full decode fails on warnings too. The caller then decodes the whole image,
// which gives the failure's text.
std::optional<PartialImage> decodeJpegWindows(const uint8_t* data, size_t size,
                                              const std::vector<PixelRect>& rects);

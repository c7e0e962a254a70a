#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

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

// Decodes the image at 1 / reduction of its size (ceil) into pixels (rows of its width x 4 bytes,
// R, G, B, A; with cmyk libjpeg's CMYK, as TurboJPEG's TJPF_CMYK gives it) exactly as TurboJPEG's
// full decode does, and returns how many rows from the top hold the file's own data; the rows below
// may be left unwritten. All rows when libjpeg raises no warning in the data (warnings in the
// headers lose no pixel) or the first comes behind the last row; all rows, only coarser, when it
// comes in a later scan of a multi-scan file. Otherwise the rows above the iMCU row being read
// then, less one for the smoothing of subsampled chroma, which reaches into it, and at most the
// rows out by then: the decode stops at that warning, so a file cut short costs no decode of the
// data it lacks. None on an error.
std::optional<int32_t> decodeJpegHeldRows(const uint8_t* data, size_t size, int reduction,
                                          bool cmyk, uint8_t* pixels, int32_t width,
                                          int32_t height);

}  // namespace vistrel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// What decodeJpegWindows does with the data behind its last band.
enum class JpegRest {
    ReadThrough,  // entropy-decoded and the markers read to the end of image: damage there fails
    Left,         // not read: the caller checks it later (jpegFileSound)
};

// Decodes, with libjpeg's partial decoding, only the rows and columns of a JPEG that hold the
// rectangles, plus a margin of one iMCU on every side so that every pixel in a rectangle has the
// bytes of a full decode. Returns none when that cannot be promised or would not save work:
// progressive, arithmetic-coded or multi-scan files, colour spaces other than grey, YCbCr and RGB,
// windows that cover the image, a pixel block that cannot be allocated, and any library error or
// warning raised while it decodes or skips (skipped rows are entropy-decoded, so damage there is
// seen too) and, with JpegRest::ReadThrough, while it reads the rest up to the end of image: a full
// decode fails on warnings too. The caller then decodes the whole image, which gives the failure's
// text.
std::optional<PartialImage> decodeJpegWindows(const uint8_t* data, size_t size,
                                              const std::vector<PixelRect>& rects,
                                              JpegRest rest = JpegRest::ReadThrough);

// Whether the whole of a JPEG decodes without a libjpeg error or warning, as decodeJpegWindows
// with JpegRest::ReadThrough would judge it: every block entropy-decoded (no inverse DCT) and the
// markers read to the end of image. False for anything decodeJpegWindows refuses. The file is read
// as readJpegFile reads it; false when it cannot be.
bool jpegDataSound(const uint8_t* data, size_t size);
bool jpegFileSound(const std::string& path);

// libjpeg's work on a multi-scan file is the blocks of each scan summed over its scans: a few
// hundred empty scans over a large frame would hold a decode for minutes. Photographs stay far
// below the bound: libjpeg's own progressive scripts read each block 5 to 14 times, and the most is
// 14 such passes over some 300 megapixels. Work a fraction of a second long passes whatever it is.
inline constexpr uint64_t jpegMostPassesPerBlock = 32;
inline constexpr uint64_t jpegScanBlocksAlwaysAllowed = uint64_t(1) << 22;
inline constexpr uint64_t jpegMostScanBlocks = uint64_t(1) << 26;
inline constexpr const char* jpegTooMuchScanWorkText =
    "The JPEG image has too many scans for its size";
// libjpeg reads at most this many scans (TurboJPEG's limit, with its text).
inline constexpr int jpegMostScans = 500;
inline constexpr const char* jpegTooManyScansText =
    "Progressive JPEG image has more than 500 scans";

// What decodeJpegHeldRows made of a file.
struct HeldRows {
    int32_t rows = 0;     // from the top, holding the file's own data
    bool warned = false;  // libjpeg raised a warning, in the headers or the data
    std::string text;     // the first warning's text
    // One came in the data, where the picture may be affected; those in the headers lose no pixel.
    bool dataWarned = false;
};

// Decodes the image at 1 / reduction of its size (ceil) into pixels (rows of its width x 4 bytes,
// R, G, B, A; with cmyk libjpeg's CMYK, as TurboJPEG's TJPF_CMYK gives it) exactly as TurboJPEG's
// full decode does, and says how many rows from the top hold the file's own data; the rows below
// may be left unwritten. All rows when libjpeg raises no warning in the data (warnings in the
// headers lose no pixel) or the first comes behind the last row; all rows, only coarser, when it
// comes in a later scan of a multi-scan file. Otherwise the rows above the iMCU row being read
// then, less one for the smoothing of subsampled chroma, which reaches into it, and at most the
// rows out by then: the decode stops at that warning, so a file cut short costs no decode of the
// data it lacks. None, with libjpeg's text, on an error; also beyond jpegMostScans scans or a scan
// work beyond jpegMostPassesPerBlock passes over the frame or jpegMostScanBlocks, and with
// decodeCancelledText once the thread's decode is cancelled (see decode_cancel.h), which it checks
// at every iMCU row.
std::optional<HeldRows> decodeJpegHeldRows(const uint8_t* data, size_t size, int reduction,
                                           bool cmyk, uint8_t* pixels, int32_t width,
                                           int32_t height, std::string& errorText);

}  // namespace vistrel

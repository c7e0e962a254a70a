#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// Camera raw files through LibRaw. A tile shows the smallest embedded JPEG preview that has the
// pixels the tile needs (the thumbnail modes: at least the size it is drawn at; the 1:1 modes: at
// least 90 % of the sensor's width and height, and then its pixels count as the image's), decoded
// like a JPEG file, in part or at a reduced scale; otherwise the raw data developed by LibRaw with
// the camera's white balance into 8-bit sRGB, at half size where a thumbnail mode draws the image
// at less than half its size. The 1:1 windows of a Bayer mosaic are developed alone, with
// LibRaw's numbers (raw_window_develop.h). LibRaw's orientation turns either one upright under
// autoRotate.

// TileImage::source for a raw file's tile.
inline constexpr const char* previewSource = "embedded preview";
inline constexpr const char* developedSource = "developed raw";
inline constexpr const char* halfDevelopedSource = "developed raw, half size";

// The pixels of a 1:1 tile, unturned: the preview where it is large enough, else the raw data
// developed at full size. Fails with LibRaw's reason, or the texts of the JPEG decoder.
std::optional<DecodedImage> decodeRaw(const std::string& path, std::string& errorText);
std::optional<TileImage> decodeRawForTile(const std::string& path, const TileRequest& request,
                                          std::string& errorText);
// One rectangle of the upright picture developed alone (decodeRegion's contract); none for a file
// the whole decode serves: a full-size preview, a sensor other than a Bayer mosaic, any failure.
std::optional<TileImage> decodeRawRegion(const std::string& path, PixelRect upright,
                                         bool autoRotate);

// What LibRaw reads of a file, and the memory a development would hold at its peak, which is what
// the decode budget is checked against before anything is unpacked.
struct RawFacts {
    int32_t width = 0;  // of the developed image, as stored
    int32_t height = 0;
    int32_t orientation = 1;   // 1 to 8, see orientation.h
    int32_t previewWidth = 0;  // the largest embedded preview as the file describes it; 0: none
    int32_t previewHeight = 0;
    uint64_t developPeakBytes = 0;  // full size, into an 8-bit RGBA block
    uint64_t halfDevelopPeakBytes = 0;
    // The file's bytes beside the raw data while it is unpacked: the peak of developing 1:1
    // windows, but for the windows' own pixels.
    uint64_t unpackPeakBytes = 0;
    // 1:1 windows are developed from the raw data alone (a plain Bayer mosaic); otherwise LibRaw
    // develops the whole picture.
    bool developsWindows = false;
};
std::optional<RawFacts> inspectRaw(const std::string& path, std::string& errorText);

// LibRaw reads the local time zone (glibc's tzset) while it parses a file; glibc sets the zone up
// on its first call without a lock. Called once, before the threads that decode start, that first
// call comes before any of them; later calls are safe. Every decoder call makes it too, for
// programs that decode on the thread that starts the others.
void prepareRawDecoding();

}  // namespace vistrel

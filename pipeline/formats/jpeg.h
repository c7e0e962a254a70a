#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// A JPEG as libjpeg reads its headers up to the first scan. None when libjpeg refuses the headers
// (the decoder then reports why).
struct JpegClaim {
    int64_t width = 0;
    int64_t height = 0;
    // Huffman coding spends at least one bit on each block's DC coefficient: data behind the first
    // scan header shorter than this cannot hold the picture. 0 for arithmetic coding, whose
    // probable decisions cost less than a bit each, so any length may be sound.
    uint64_t leastFileBytes = 0;
    // What libjpeg itself holds while decoding, at any scale: for progressive and multi-scan files
    // the whole image's coefficients (128 bytes a block, each component padded to whole MCUs),
    // for every file the rows of samples it upsamples and converts.
    uint64_t libraryBytes = 0;
    // More than one scan (progressive or a scan per component): libjpeg reads them all before
    // the first row comes out.
    bool multiScan = false;
    // An Adobe segment: its CMYK or YCCK is stored inverted (255 = no ink), as Adobe writes it.
    bool adobe = false;
    bool cmyk = false;  // CMYK or YCCK
};
std::optional<JpegClaim> jpegHeaderClaim(const uint8_t* file, size_t size);

// JPEG through TurboJPEG, read only up to its end-of-image marker and checked against the decode
// budget before decoding (jpegHeaderClaim).
std::optional<DecodedImage> decodeJpeg(const std::string& path, std::string& errorText);

// The JPEG pixels a tile needs: for "Center crop" and "Center + corners" only the bands the tile
// copies, for the thumbnail modes the image decoded at the smallest DCT scale that keeps it at
// least twice the size it is drawn at; the whole image where neither applies or either fails. Fails
// with the texts of decodeJpeg. With request.autoRotate the tile's geometry is that of the upright
// picture (its EXIF orientation applied): the bands are mapped back into the stored picture,
// decoded there and turned; a reduced or whole decode is turned after decoding.
std::optional<TileImage> decodeJpegForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText);

// decodeJpegForTile for JPEG data in memory (a raw file's preview), stored in the orientation
// given (1 to 8, see orientation.h) rather than as its own EXIF data says: a preview turns as the
// file that holds it says. heldBytes is the memory the caller holds meanwhile besides the data;
// the decode budget counts both.
std::optional<TileImage> decodeJpegDataForTile(const uint8_t* data, size_t size,
                                               int32_t orientation, const TileRequest& request,
                                               uint64_t heldBytes, std::string& errorText);
// decodeJpeg for JPEG data in memory, unturned, with the same budget rule.
std::optional<DecodedImage> decodeJpegData(const uint8_t* data, size_t size, uint64_t heldBytes,
                                           std::string& errorText);
// The size a JPEG header gives; false when TurboJPEG cannot read one.
bool jpegDataSize(const uint8_t* data, size_t size, int& width, int& height);

// One rectangle of the upright picture (decodeRegion's contract) decoded only in the rows and
// columns around it, or none when anything stands in the way of the partial decode: the whole
// decode then runs and reports what failed.
std::optional<TileImage> decodeJpegRegion(const std::string& path, PixelRect upright,
                                          bool autoRotate);

}  // namespace vistrel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/tile_image.h"

namespace vistrel {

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
}  // namespace vistrel

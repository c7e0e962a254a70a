#pragma once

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

}  // namespace vistrel

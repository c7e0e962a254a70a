#pragma once

#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// TIFF through LibTIFF's RGBA reader, its first page.
std::optional<DecodedImage> decodeTiff(const std::string& path, std::string& errorText);
// decodeTiff made upright for a tile when request.autoRotate asks, as the file's orientation tag
// says (LibTIFF's RGBA reader applies the mirrors among them itself, always).
std::optional<TileImage> decodeTiffForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText);

}  // namespace vistrel

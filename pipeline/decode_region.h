#pragma once

#include <string>

#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// The pixels of one rectangle of the upright picture (its orientation tag applied when autoRotate
// asks) at full resolution: a JPEG is decoded only in the rows and columns around the rectangle,
// a raw file's Bayer mosaic developed only there; other files, and those the partial decode
// cannot serve, are decoded whole. The result's width
// and height are the upright picture's; its windows (or its whole image) hold every pixel of the
// rectangle clipped to the picture. Same failures and texts as decodeImage.
std::optional<TileImage> decodeRegion(const std::string& path, PixelRect upright, bool autoRotate,
                                      std::string& errorText);

// The request that makes decodeForTile deliver the whole upright picture at full resolution.
TileRequest wholePictureRequest(bool autoRotate);

}  // namespace vistrel

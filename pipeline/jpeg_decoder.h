#pragma once

#include <optional>
#include <string>

#include "pipeline/tile_image.h"

// The JPEG pixels a tile needs: for "Center crop" and "Center + corners" only the bands the tile
// copies, for the thumbnail modes the image decoded at the smallest DCT scale that keeps it at
// least twice the size it is drawn at; the whole image where neither applies or either fails. Fails
// with the texts of decodeJpeg.
std::optional<TileImage> decodeJpegForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText);

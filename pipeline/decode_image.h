#pragma once

#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// Decodes the file with the decoder that its extension selects (ASCII case ignored): ".tif" and
// Decodes the file with the decoder that its extension selects (ASCII case ignored): ".tif" and
// ".tiff" LibTIFF, ".png" LodePNG, ".jpg" and ".jpeg" TurboJPEG, camera raw files (raw_decoder.h)
// LibRaw, ".heic", ".heif" and ".avif" libheif, ".webp" libwebp, anything else stb_image. The
// content plays no part in the choice. On failure returns none and replaces errorText.
std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText);

// What a tile needs of the file, upright when request.autoRotate asks and the file records an
// orientation (JPEG in EXIF, TIFF in its tag, raw files in theirs, HEIF in its rotation, mirror and
// crop): JPEG files may be decoded in part or at a reduced scale (decodeJpegForTile), raw files
// from their preview or developed (decodeRawForTile), every other file is decoded whole. Same
// failures and texts as decodeImage.
std::optional<TileImage> decodeForTile(const std::string& path, const TileRequest& request,
                                       std::string& errorText);

}  // namespace vistrel

#pragma once

#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// Decodes the file with the decoder of the format its extension names (format_table.h; ASCII
// case ignored), unless its first bytes are another listed format's (fileFormats): content decides.
// A file of no format there goes to stb_image (formats/stb.h); an empty file of any name fails
// with emptyFileText. On failure returns none and replaces errorText.
std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText);

// What a tile needs of the file, upright when request.autoRotate asks and the file records an
// orientation (JPEG in EXIF, TIFF in its tag, raw files in theirs, HEIF in its rotation, mirror and
// crop): through the format's tile decoder where it has one (JPEG files in part or at a reduced
// scale, raw files from their preview or developed), else decoded whole. Same failures and texts
// as decodeImage. A tile decoded as another format than its name's says which (its source).
std::optional<TileImage> decodeForTile(const std::string& path, const TileRequest& request,
                                       std::string& errorText);

}  // namespace vistrel

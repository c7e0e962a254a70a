#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pipeline/tile_image.h"

namespace vistrel {

// A thumbnail mode's pixels from the JPEG's EXIF thumbnail, turned upright by the file's
// orientation, where that thumbnail has the picture's proportions (within one of its pixels: one
// with bars of its own does not qualify) and covers the part of the upright uprightW x uprightH
// picture that the request draws at least at the size it is drawn. The TileImage is the
// thumbnail's own, marked restUnchecked: the rest of the file is still to be read for damage. None
// when any of that fails, or the thumbnail fails to decode or is damaged; heldBytes is what the
// caller holds meanwhile (the decode budget counts it).
std::optional<TileImage> exifThumbnailTile(const uint8_t* jpeg, size_t size, uint64_t heldBytes,
                                           int32_t orientation, const TileRequest& request,
                                           int32_t uprightW, int32_t uprightH);

}  // namespace vistrel

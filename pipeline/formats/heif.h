#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/header_claims.h"
#include "pipeline/heif_picture_sizes.h"
#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// What libheif's box headers say of the primary image, before any codec runs.
struct HeifHead {
    int64_t width = 0;  // as stored, before rotation and crop
    int64_t height = 0;
    int bitsPerSample = 8;
    bool hasAlpha = false;
    uint64_t fileBytes = 0;  // held in memory throughout
    PictureSize largest;     // the largest picture any item declares (heif_picture_sizes.h)
};

// The most memory a decode of this image holds at once: libheif, its codecs, the RGBA block it is
// copied into and a turned copy of that. None for an image without pixels.
std::optional<HeaderClaim> heifHeaderClaim(const HeifHead& head);

// HEIF, HEIC and AVIF through libheif: the primary image only, as 8-bit RGBA with straight alpha.
// Its crop is always applied; its rotation and mirror only with applyTransforms, else the picture
// comes as it is stored.
std::optional<DecodedImage> decodeHeif(const std::string& path, bool applyTransforms,
                                       std::string& errorText);

// What a tile shows when it comes from the file's own thumbnail item.
inline constexpr const char* heifThumbnailSource = "embedded thumbnail";

// The HEIF pixels a tile needs: for "Center crop" and "Center + corners" of a grid image that
// heif_grid_tiles.h can serve, only the tiles under the windows; for the thumbnail modes the
// smallest thumbnail item that covers what is drawn, upright as libheif turns it; else, and
// whenever either fails, decodeHeif with request.autoRotate and its texts.
std::optional<TileImage> decodeHeifForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText);

// One rectangle of the upright picture (decodeRegion's contract) from the grid tiles under it, or
// none when they cannot serve it.
std::optional<TileImage> decodeHeifRegion(const std::string& path, PixelRect upright,
                                          bool autoRotate);

}  // namespace vistrel

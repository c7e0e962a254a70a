/*
 * Makes a tile from the thumbnail in a JPEG's EXIF data, without decoding the main picture. It
 * returns nothing when the thumbnail is missing, differently shaped, too small for the drawing or
 * damaged.
 */
#include "pipeline/jpeg_exif_thumbnail.h"

#include <algorithm>
#include <string>
#include <utility>

#include "pipeline/exif_orientation.h"
#include "pipeline/formats/jpeg.h"
#include "pipeline/orientation.h"
#include "pipeline/tile_composer.h"

namespace vistrel {

std::optional<TileImage> exifThumbnailTile(const uint8_t* jpeg, size_t size, uint64_t heldBytes,
                                           int32_t orientation, const TileRequest& request,
                                           int32_t uprightW, int32_t uprightH) {
    if (isOneToOne(request.viewMode) || uprightW < 1 || uprightH < 1) return std::nullopt;
    const ExifThumbnail thumbnail = exifThumbnail(jpeg, size);
    int width = 0, height = 0;
    if (!thumbnail.data || !jpegDataSize(thumbnail.data, thumbnail.size, width, height)) {
        return std::nullopt;
    }
    const bool turned = turnsSides(orientation);
    const int64_t w = turned ? height : width, h = turned ? width : height;
    // Compares aspect ratios without dividing, allowing one pixel of rounding on the shorter side.
    // For 6000 x 4000, a 160 x 107 thumbnail differs by 2000 and passes; 160 x 120 differs by
    // 80000, above 6000, and is refused.
    if (std::abs(w * uprightH - h * uprightW) > std::max(uprightW, uprightH)) return std::nullopt;
    const ThumbnailDrawing drawing = thumbnailDrawing(request.viewMode, request.tileWidth,
                                                      request.tileHeight, uprightW, uprightH);
    // The part's share of the thumbnail must cover the drawn size in both directions, so the
    // thumbnail is not enlarged.
    if (int64_t(drawing.part.width) * w < int64_t(drawing.drawn.width) * uprightW ||
        int64_t(drawing.part.height) * h < int64_t(drawing.drawn.height) * uprightH) {
        return std::nullopt;
    }
    std::string ignored;
    std::optional<DecodedImage> image =
        decodeJpegData(thumbnail.data, thumbnail.size, heldBytes, ignored);
    if (!image || image->damaged) return std::nullopt;
    image = uprightImage(std::move(*image), orientation);
    if (!image) return std::nullopt;
    TileImage result = TileImage::whole(std::move(*image));
    // Only the thumbnail was decoded, so damage in the main picture would go unnoticed.
    result.restUnchecked = true;
    return result;
}

}  // namespace vistrel

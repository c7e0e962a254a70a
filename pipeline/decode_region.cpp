/*
 * Tries the partial decoder of the format first and falls back to decoding the whole picture
 * through decodeForTile.
 */
#include "pipeline/decode_region.h"

#include "pipeline/decode_image.h"
#include "pipeline/format_table.h"
#include "platform/path_rules.h"

namespace vistrel {

TileRequest wholePictureRequest(bool autoRotate) {
    // A thumbnail far larger than any picture: no reduced decode is chosen.
    TileRequest request;
    request.tileWidth = 1 << 20;
    request.tileHeight = 1 << 20;
    request.viewMode = ViewMode::FullThumbnail;
    request.autoRotate = autoRotate;
    return request;
}

std::optional<TileImage> decodeRegion(const std::string& path, PixelRect upright, bool autoRotate,
                                      std::string& errorText) {
    // The name alone picks the partial decoder; the fallback lets the file's first bytes decide.
    const ImageFormat* format = formatOfName(fileNameOf(path));
    if (format && format->decodeRegion) {
        // Takes no errorText, so a failure here stays silent and the whole decode below supplies
        // the picture or the text.
        if (std::optional<TileImage> region = format->decodeRegion(path, upright, autoRotate))
            return region;
    }
    return decodeForTile(path, wholePictureRequest(autoRotate), errorText);
}

}  // namespace vistrel

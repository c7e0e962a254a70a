#include <optional>
#include <utility>

#include "collection/thumb_item.h"
#include "pipeline/decode_image.h"
#include "pipeline/jpeg_windows.h"
#include "pipeline/tile_composer.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

// The grid can compute a cell smaller than a pixel for a very narrow window; such an item gets
// this text instead of a tile, and nothing is decoded or allocated for it.
static constexpr const char* tileTooSmallText = "The tile is smaller than one pixel";

bool loadTile(ThumbItem& item, RestCheck check) {
    TileRequest request = item.request;
    request.restLater = check == RestCheck::Later;
    const int32_t tw = request.tileWidth, th = request.tileHeight;
    item.damaged = false;
    item.restUnchecked = false;
    if (tw < 1 || th < 1) {
        item.errorText = tileTooSmallText;
        return false;
    }
    std::optional<TileImage> image = decodeForTile(item.path, request, item.errorText);
    if (!image) return false;
    const uint64_t bytes = pixelBlockBytes(tw, th);
    TilePixels tile(static_cast<uint8_t*>(allocatePixels(bytes)));
    if (!tile) {
        item.errorText = runtimeErrorText();
        return false;
    }
    item.shownMode = composeTile(tile.get(), tw, th, *image, request.viewMode, request.cornerOffset,
                                 request.cropStep);
    swapRedBlue(tile.get(), int64_t(tw) * th);
    item.source = image->source;
    item.damaged = image->damaged;
    item.restUnchecked = image->restUnchecked;
    item.tile = std::move(tile);
    return true;
}

bool checkTileRest(ThumbItem& item) {
    item.restUnchecked = false;
    // Only JPEG tiles come from part of their file.
    if (jpegFileSound(item.path)) return true;
    loadTile(item, RestCheck::Now);
    return false;
}

}  // namespace vistrel

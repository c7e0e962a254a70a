#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pipeline/decoded_image.h"
#include "pipeline/image_bands.h"
#include "pipeline/read_whole_file.h"
#include "pipeline/view_mode.h"
#include "platform/pixel_block_cache.h"

namespace vistrel {

// What a tile is made with. The loader stamps every load with it and installs a result only when
// it equals what the item asks for now, so a field added here takes part in both at once.
struct TileRequest {
    int32_t tileWidth = 0;  // the tile's own pixels; 0: no size known yet, nothing loads
    int32_t tileHeight = 0;
    ViewMode viewMode = ViewMode::FullThumbnail;
    int32_t cornerOffset = 0;
    int32_t cropStep = 0;
    bool autoRotate = true;  // turn the picture upright as its orientation tag asks
    int32_t pixelZoom = 1;   // screen pixels the grid draws for a pixel of a 1:1 tile
    // A JPEG tile may be made from a part of the file before the rest is read for damage: a 1:1
    // tile from its windows, a thumbnail mode's from its EXIF thumbnail where that covers the drawn
    // size (TileImage::restUnchecked says it was; the TileImage then describes that part). The
    // loader asks this of its loads on the copy it decodes with, and checks the rest later.
    bool restLater = false;
    bool operator==(const TileRequest&) const = default;
};

// Some bands of an image with the block that holds their pixels: a block of the thread's cache,
// since the windows of a 1:1 tile can span the whole width of a large photograph.
struct PartialImage {
    ImageBands bands;
    CachedPixelBlock block;
};

// The pixels a tile is composed from, upright: the whole image, the image decoded at 1 / reduction
// of its size, or only the bands that a 1:1 tile copies.
struct TileImage {
    int32_t width = 0;  // of the image at full resolution
    int32_t height = 0;
    int32_t reduction = 1;  // 1, 2, 4 or 8: image holds ceil(width / reduction) columns and so on
    // Full-resolution pixels by which a reduced image starts before the picture's left and top
    // edges: its last column and row cover less, and a mirror puts them first.
    int32_t shiftX = 0;
    int32_t shiftY = 0;
    DecodedImage image;  // empty when windows hold the pixels
    std::optional<PartialImage> windows;
    // What the pixels are when the file holds more than one picture (a camera raw file's embedded
    // preview, or its raw data developed) or its content is another format than its name says
    // ("JPEG content"), for the user who judges them; empty otherwise.
    const char* source = "";
    // The pixels are a smaller picture the file carries beside the one it shows (a HEIF thumbnail
    // item), taken for a thumbnail mode: width and height are that picture's, not the file's.
    bool standIn = false;
    bool damaged = false;  // as DecodedImage::damaged, whichever holds the pixels
    // Made from a part of the file before the rest was read: damage there is not known yet.
    bool restUnchecked = false;
    // Every pixel of image is grey and opaque (R = G = B, A = 255): a reduced image is then
    // filtered on one channel.
    bool grey = false;

    static TileImage whole(DecodedImage decoded) {
        TileImage result;
        result.damaged = decoded.damaged;
        result.width = decoded.width;
        result.height = decoded.height;
        result.image = std::move(decoded);
        return result;
    }
};

}  // namespace vistrel

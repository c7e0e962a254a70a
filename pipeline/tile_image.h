#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pipeline/decoded_image.h"
#include "pipeline/image_bands.h"
#include "pipeline/read_whole_file.h"
#include "platform/pixel_block_cache.h"

// What a tile asks of the decoder.
struct TileRequest {
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    uint32_t viewMode = 0;
    int32_t cornerOffset = 0;
    int32_t cropStep = 0;
    bool autoRotate = true;  // turn the picture upright as its orientation tag asks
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
    // preview, or its raw data developed), for the user who judges them; empty otherwise.
    const char* source = "";

    static TileImage whole(DecodedImage decoded) {
        TileImage result;
        result.width = decoded.width;
        result.height = decoded.height;
        result.image = std::move(decoded);
        return result;
    }
};

#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/view_mode.h"

struct TileParams {
    int32_t tileWidth = 0;  // 0: no size known yet, nothing loads
    int32_t tileHeight = 0;
    uint32_t viewMode = FullThumbnail;
    int32_t pixelZoom = 1;
    int32_t cornerOffset = 0;
    bool autoRotate = true;  // pictures turned upright as their orientation tag asks
};

struct FreeTileBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};
// A tile's pixel block (malloc'ed, tileWidth x tileHeight x 4 bytes) and its only owner: the item
// that shows it, or the result that carries it to that item. Replacing, dropping and freeing to
// stay within the memory budget all end in this one destructor.
using TilePixels = std::unique_ptr<uint8_t[], FreeTileBlock>;

// One image of the open folder. Jobs travel to the loading threads as copies without a tile
// (withoutTile) and come back as results owning the tile they made.
struct ThumbItem {
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    std::string name;  // entry name as listed (UTF-8 or the file system's own bytes)
    std::string path;  // folder joined with name: the item's identity
    uint32_t viewMode = FullThumbnail;
    uint32_t shownMode = FullThumbnail;
    int32_t cornerOffset = 0;
    int32_t cropStep = 0;
    bool autoRotate = true;
    std::string errorText;
    // What the tile shows when the file holds more than one picture: for a camera raw file
    // "embedded preview", "developed raw" or "developed raw, half size"; empty for other files.
    std::string source;
    TilePixels tile;  // none while loading, after a failure or while freed for memory
    std::vector<std::string> sidecars;

    ThumbItem() = default;
    ThumbItem(ThumbItem&&) = default;
    ThumbItem& operator=(ThumbItem&&) = default;

    // Every field but the tile.
    ThumbItem withoutTile() const {
        ThumbItem copy;
        copy.tileWidth = tileWidth;
        copy.tileHeight = tileHeight;
        copy.name = name;
        copy.path = path;
        copy.viewMode = viewMode;
        copy.shownMode = shownMode;
        copy.cornerOffset = cornerOffset;
        copy.cropStep = cropStep;
        copy.autoRotate = autoRotate;
        copy.errorText = errorText;
        copy.source = source;
        copy.sidecars = sidecars;
        return copy;
    }
};

// Decodes the item's image, upright when autoRotate asks, and composes its tile of tileWidth x
// tileHeight in viewMode. On success gives the item a new tile and sets shownMode and returns true;
// on failure sets errorText and returns false, leaving the tile alone. Runs on private copies on
// any thread.
bool loadTile(ThumbItem& item);

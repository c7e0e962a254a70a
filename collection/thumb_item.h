#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The four ways a tile can show its image; the numbers are the positions in the mode combo.
enum ViewMode : uint32_t {
    CenterCrop = 0,
    CenterCorners = 1,
    FullThumbnail = 2,
    FitWindow = 3,
};

// Tile pixels: rows top to bottom, 4 bytes a pixel in the order B, G, R, A.
inline constexpr uint32_t tileBackground = 0xFFC0C0C0;

struct TileParams {
    int32_t tileWidth = 0;  // 0: no size known yet, nothing loads
    int32_t tileHeight = 0;
    uint32_t viewMode = FullThumbnail;
    int32_t pixelZoom = 1;
    int32_t cornerOffset = 0;
};

// One image of the open folder. Copies travel between threads as jobs and results; a copy shares
// the tile pointer but never owns it. Tiles are malloc'ed blocks that the loader frees explicitly
// where one is replaced, dropped or its item removed, so destroying a ThumbItem never frees it.
struct ThumbItem {
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    std::string name;  // entry name as listed (UTF-8 or the file system's own bytes)
    std::string path;  // folder joined with name: the item's identity
    uint32_t viewMode = FullThumbnail;
    uint32_t shownMode = FullThumbnail;
    int32_t cornerOffset = 0;
    int32_t cropStep = 0;
    std::string errorText;
    uint8_t* tile = nullptr;  // tileWidth x tileHeight x 4 bytes, or none
    std::vector<std::string> sidecars;
};

// Decodes the item's image and composes its tile of tileWidth x tileHeight in viewMode. On success
// sets tile (a new block, the old reference is not freed) and shownMode and returns true; on failure
// sets errorText and returns false. Runs on private copies on any thread.
bool loadTile(ThumbItem& item);

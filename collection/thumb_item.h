#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/tile_image.h"
#include "pipeline/view_mode.h"

namespace vistrel {

struct FreeTileBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};
// A tile's pixel block (malloc'ed, tileWidth x tileHeight x 4 bytes) and its only owner: the item
// that shows it, or the result that carries it to that item. Replacing, dropping and freeing to
// stay within the memory budget all end in this one destructor.
using TilePixels = std::unique_ptr<uint8_t[], FreeTileBlock>;

// Everything an item is but its tile. Jobs travel to the loading threads as copies of it and come
// back as items owning the tile they made; a field added here travels with them.
struct ThumbInfo {
    std::string name;  // entry name as listed (UTF-8 or the file system's own bytes)
    std::string path;  // folder joined with name: the item's identity
    TileRequest request;
    ViewMode shownMode = ViewMode::FullThumbnail;
    std::string errorText;
    bool damaged = false;  // the tile shows a damaged file: what could be decoded of it
    // The tile shows part of a JPEG (its 1:1 windows or its EXIF thumbnail) made before the rest
    // of the file was read for damage; the loader's check of the rest follows (checkTileRest).
    bool restUnchecked = false;
    // What the tile shows when the file holds more than one picture: for a camera raw file
    // "embedded preview", "developed raw" or "developed raw, half size"; for a file whose content
    // is another format than its name says, that format ("JPEG content"); empty otherwise.
    std::string source;
    std::vector<std::string> sidecars;
    // The raw files among the sidecars that pair with this image: one photograph with it, so they
    // move with it whether or not the other sidecars do.
    std::vector<std::string> rawPartners;
};

// One image of the open folder.
struct ThumbItem : ThumbInfo {
    TilePixels tile;  // none while loading, after a failure or while freed for memory

    ThumbItem() = default;
    explicit ThumbItem(ThumbInfo info) : ThumbInfo(std::move(info)) {}
    ThumbItem(ThumbItem&&) = default;
    ThumbItem& operator=(ThumbItem&&) = default;

    ThumbItem withoutTile() const { return ThumbItem(static_cast<const ThumbInfo&>(*this)); }
};

// Whether a JPEG tile waits for the rest of its file to be read for damage (Now), or may be made
// from part of it (1:1 windows, a covering EXIF thumbnail), the rest left to checkTileRest (Later).
enum class RestCheck { Now, Later };

// Decodes the item's image, upright when its request asks, and composes its tile. On success gives
// the item a new tile and sets shownMode and returns true; on failure sets errorText and returns
// false, leaving the tile alone. Sets damaged when the decoder found the file damaged and showed
// what it could of it, and restUnchecked when the rest of the file was left for later. Runs on
// private copies on any thread.
bool loadTile(ThumbItem& item, RestCheck check = RestCheck::Now);

// For a tile-less copy of an item whose tile showed with restUnchecked: reads the rest of its file
// for damage and clears restUnchecked. True when the file is sound: the tile shown stands.
// Otherwise the item is loaded again as loadTile with RestCheck::Now loads it (the damaged file's
// pixels and label, or its text) and false is returned.
bool checkTileRest(ThumbItem& item);

}  // namespace vistrel

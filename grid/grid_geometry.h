#pragma once

#include <cstdint>

namespace vistrel {

// What the grid's arithmetic needs to know of the open folder: how many tiles of what size in how
// many columns. Tile sizes are device pixels; 0 x 0 is a grid too narrow for any tile.
struct GridGeometry {
    int32_t columns = 1;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t itemCount = 0;
    bool operator==(const GridGeometry&) const = default;
};

// A client rectangle in device pixels.
struct GridRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const GridRect&) const = default;
};

}  // namespace vistrel

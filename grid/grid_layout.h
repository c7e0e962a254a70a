#pragma once

#include <cstdint>

#include "grid/grid_geometry.h"

namespace vistrel {

// Margin, gap between tiles and gap between rows.
inline constexpr int32_t gridSpacing = 10;

struct TileSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Tile rectangle for a client width: 4:3 from the raw width, both trimmed to multiples of the zoom.
// A grid too narrow for a tile of at least one zoomed pixel gives 0 x 0: no tiles, nothing loads.
TileSize tileSizeFor(int32_t clientWidth, int32_t columns, int32_t pixelZoom);

int32_t rowCount(const GridGeometry& grid);
int32_t columnPitch(const GridGeometry& grid);
int32_t rowPitch(const GridGeometry& grid);
int32_t contentHeight(const GridGeometry& grid);
// The scroll bar's page is one rowPitch; positions run from 0 to maxScrollPos.
int32_t maxScrollPos(const GridGeometry& grid);
int32_t limitScrollPos(const GridGeometry& grid, int32_t pos);

// The position that keeps the top row and the pixel offset into it when the row pitch changes,
// before limiting. A position inside the top margin stays as it is.
int32_t carriedScrollPos(int32_t scrollPos, int32_t oldRowPitch, int32_t newRowPitch);

// Item under a client point, or -1 (margins, gaps, empty places, no folder).
int32_t hitTest(const GridGeometry& grid, int32_t x, int32_t y, int32_t scrollPos);

int32_t firstVisibleRow(const GridGeometry& grid, int32_t scrollPos);
int32_t rowTop(const GridGeometry& grid, int32_t row, int32_t scrollPos);  // client y
int32_t columnLeft(const GridGeometry& grid, int32_t column);              // client x

}  // namespace vistrel

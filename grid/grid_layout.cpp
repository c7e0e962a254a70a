#include "grid/grid_layout.h"

#include <algorithm>
#include <limits>

namespace vistrel {

namespace {

// Intermediate products can exceed 32 bits (huge folders, huge windows); results are clamped.
int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

TileSize tileSizeFor(int32_t clientWidth, int32_t columns, int32_t pixelZoom) {
    if (columns < 1 || pixelZoom < 1) return {};
    const int64_t rawWidth =
        (int64_t{clientWidth} - int64_t{gridSpacing} * columns - gridSpacing) / columns;
    const int64_t width = rawWidth - rawWidth % pixelZoom;
    const int64_t rawHeight = rawWidth * 3 / 4;  // 4:3 of the untrimmed width
    const int64_t height = rawHeight - rawHeight % pixelZoom;
    // Too narrow for one zoomed pixel: no tile at all, so nothing loads and nothing hits, and the
    // pitches stay at the spacing, which keeps every division by them defined.
    if (width < 1 || height < 1) return {};
    return {clampToInt32(width), clampToInt32(height)};
}

int32_t rowCount(const GridGeometry& grid) {
    if (grid.columns < 1) return 0;
    return clampToInt32((int64_t{grid.itemCount} + grid.columns - 1) / grid.columns);
}

int32_t columnPitch(const GridGeometry& grid) {
    return grid.tileWidth + gridSpacing;
}

int32_t rowPitch(const GridGeometry& grid) {
    return grid.tileHeight + gridSpacing;
}

int32_t contentHeight(const GridGeometry& grid) {
    const int32_t rows = rowCount(grid);
    if (rows == 0) return 2 * gridSpacing;
    return clampToInt32(gridSpacing + int64_t{rows} * rowPitch(grid));
}

int32_t maxScrollPos(const GridGeometry& grid) {
    return std::max(0, contentHeight(grid) - rowPitch(grid));
}

int32_t limitScrollPos(const GridGeometry& grid, int32_t pos) {
    return std::clamp(pos, 0, maxScrollPos(grid));
}

int32_t carriedScrollPos(int32_t scrollPos, int32_t oldRowPitch, int32_t newRowPitch) {
    if (oldRowPitch < 1) return scrollPos;
    // Truncating division and a remainder with the dividend's sign: a position inside the top
    // margin gives row 0 and a negative offset, so it comes out unchanged.
    const int32_t topRow = (scrollPos - gridSpacing) / oldRowPitch;
    const int32_t offset = (scrollPos - gridSpacing) % oldRowPitch;
    return clampToInt32(int64_t{offset} + gridSpacing + int64_t{topRow} * newRowPitch);
}

int32_t hitTest(const GridGeometry& grid, int32_t x, int32_t y, int32_t scrollPos) {
    if (grid.tileWidth < 1 || grid.tileHeight < 1 || grid.columns < 1) return -1;
    const int64_t cx = int64_t{x} - gridSpacing;
    if (cx < 0) return -1;
    const int64_t cy = int64_t{y} - gridSpacing + scrollPos;
    if (cy < 0) return -1;
    const int64_t column = cx / columnPitch(grid);
    if (column >= grid.columns || cx % columnPitch(grid) >= grid.tileWidth) return -1;
    const int64_t row = cy / rowPitch(grid);
    if (cy % rowPitch(grid) >= grid.tileHeight) return -1;
    const int64_t index = row * grid.columns + column;
    if (index >= grid.itemCount) return -1;
    return static_cast<int32_t>(index);
}

int32_t firstVisibleRow(const GridGeometry& grid, int32_t scrollPos) {
    if (rowPitch(grid) < 1) return 0;
    return std::max(0, (scrollPos - gridSpacing) / rowPitch(grid));
}

int32_t rowTop(const GridGeometry& grid, int32_t row, int32_t scrollPos) {
    return clampToInt32(gridSpacing + int64_t{row} * rowPitch(grid) - scrollPos);
}

int32_t columnLeft(const GridGeometry& grid, int32_t column) {
    return clampToInt32(gridSpacing + int64_t{column} * columnPitch(grid));
}

}  // namespace vistrel

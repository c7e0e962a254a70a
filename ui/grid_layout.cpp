#include "ui/grid_layout.h"

#include <algorithm>
#include <limits>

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

int32_t gridItemCount(const MainWindow& state) {
    return itemCount(state.loader.get());
}

int32_t rowCount(const MainWindow& state) {
    if (state.columns < 1) return 0;
    return clampToInt32((int64_t{gridItemCount(state)} + state.columns - 1) / state.columns);
}

int32_t columnPitch(const MainWindow& state) {
    return state.tileWidth + gridSpacing;
}

int32_t rowPitch(const MainWindow& state) {
    return state.tileHeight + gridSpacing;
}

int32_t contentHeight(const MainWindow& state) {
    const int32_t rows = rowCount(state);
    if (rows == 0) return 2 * gridSpacing;
    return clampToInt32(gridSpacing + int64_t{rows} * rowPitch(state));
}

int32_t maxScrollPos(const MainWindow& state) {
    return std::max(0, contentHeight(state) - rowPitch(state));
}

int32_t limitScrollPos(const MainWindow& state, int32_t pos) {
    return std::clamp(pos, 0, maxScrollPos(state));
}

int32_t carriedScrollPos(int32_t scrollPos, int32_t oldRowPitch, int32_t newRowPitch) {
    if (oldRowPitch < 1) return scrollPos;
    // Truncating division and a remainder with the dividend's sign: a position inside the top
    // margin gives row 0 and a negative offset, so it comes out unchanged.
    const int32_t topRow = (scrollPos - gridSpacing) / oldRowPitch;
    const int32_t offset = (scrollPos - gridSpacing) % oldRowPitch;
    return clampToInt32(int64_t{offset} + gridSpacing + int64_t{topRow} * newRowPitch);
}

int32_t relayout(MainWindow& state, GridRect client, int32_t scrollPos) {
    const int32_t oldRowPitch = rowPitch(state);
    state.gridRect = client;
    const TileSize tile = tileSizeFor(client.right - client.left, state.columns, state.pixelZoom);
    state.tileWidth = tile.width;
    state.tileHeight = tile.height;
    const int32_t newPos = carriedScrollPos(scrollPos, oldRowPitch, rowPitch(state));
    // Every relayout reloads, even with unchanged values (a height-only change included).
    if (state.loader) {
        setTileParams(*state.loader, state.tileWidth, state.tileHeight,
                      static_cast<uint32_t>(state.viewMode), state.pixelZoom, state.cornerOffset);
    }
    return limitScrollPos(state, newPos);
}

int32_t hitTest(const MainWindow& state, int32_t x, int32_t y, int32_t scrollPos) {
    if (state.tileWidth < 1 || state.tileHeight < 1 || state.columns < 1) return -1;
    const int64_t cx = int64_t{x} - gridSpacing;
    if (cx < 0) return -1;
    const int64_t cy = int64_t{y} - gridSpacing + scrollPos;
    if (cy < 0) return -1;
    const int64_t column = cx / columnPitch(state);
    if (column >= state.columns || cx % columnPitch(state) >= state.tileWidth) return -1;
    const int64_t row = cy / rowPitch(state);
    if (cy % rowPitch(state) >= state.tileHeight) return -1;
    const int64_t index = row * state.columns + column;
    if (index >= gridItemCount(state)) return -1;
    return static_cast<int32_t>(index);
}

int32_t firstVisibleRow(const MainWindow& state, int32_t scrollPos) {
    if (rowPitch(state) < 1) return 0;
    return std::max(0, (scrollPos - gridSpacing) / rowPitch(state));
}

int32_t rowTop(const MainWindow& state, int32_t row, int32_t scrollPos) {
    return clampToInt32(gridSpacing + int64_t{row} * rowPitch(state) - scrollPos);
}

int32_t columnLeft(const MainWindow& state, int32_t column) {
    return clampToInt32(gridSpacing + int64_t{column} * columnPitch(state));
}

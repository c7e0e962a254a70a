/*
 * Turns the stored options of the open folder into what the grid and the loader work with. The
 * options are brought into range first, because the tile size, the grid geometry and the tile
 * request are all derived from the same record without further checks. A relayout writes the new
 * tile size into that record, hands the loader a matching request and returns the scroll position
 * for the new row pitch.
 */
#include "culling/culling_state.h"

#include "grid/grid_layout.h"

namespace vistrel {

namespace {

int32_t inRangeOr(int32_t value, int32_t low, int32_t high, int32_t fallback) {
    return value >= low && value <= high ? value : fallback;
}

}  // namespace

void normalizeOptions(CullingState& state) {
    // The defaults rather than the nearest bound: an out-of-range value is a damaged store, not a
    // choice the user made.
    state.columns = inRangeOr(state.columns, 1, 4, 2);
    state.pixelZoom = inRangeOr(state.pixelZoom, 1, 4, 2);
    // The unsigned cast turns a negative stored value into a huge one, so a single comparison
    // rejects both ends.
    if (static_cast<uint32_t>(state.viewMode) >= uint32_t(viewModeCount))
        state.viewMode = ViewMode::FullThumbnail;
    // Unlike columns and zoom, 0 is a valid offset: 0 and 9 stay, 10 becomes 2.
    state.cornerOffset = inRangeOr(state.cornerOffset, 0, 9, 2);
    if (static_cast<uint32_t>(state.imageOrder) > uint32_t(ImageOrder::CaptureTime))
        state.imageOrder = ImageOrder::Name;
    if (static_cast<uint32_t>(state.sidecarNaming) > uint32_t(SidecarNaming::FullName))
        state.sidecarNaming = SidecarNaming::BaseName;
}

GridGeometry gridGeometry(const CullingState& state) {
    return {state.columns, state.tileWidth, state.tileHeight, state.itemCount()};
}

TileRequest cellRequest(const CullingState& state) {
    TileRequest request;
    request.tileWidth = state.tileWidth;
    request.tileHeight = state.tileHeight;
    request.viewMode = state.viewMode;
    request.pixelZoom = state.pixelZoom;
    request.cornerOffset = state.cornerOffset;
    request.autoRotate = state.autoRotate;
    return request;
}

int32_t relayout(CullingState& state, GridRect client, int32_t scrollPos) {
    // Has to be read before the tile size below is overwritten, since the carried position needs
    // both the old and the new pitch.
    const int32_t oldRowPitch = rowPitch(gridGeometry(state));
    state.gridRect = client;
    const TileSize tile = tileSizeFor(client.right - client.left, state.columns, state.pixelZoom);
    state.tileWidth = tile.width;
    state.tileHeight = tile.height;
    const GridGeometry grid = gridGeometry(state);
    const int32_t newPos = carriedScrollPos(scrollPos, oldRowPitch, rowPitch(grid));
    // Every relayout reloads, even with unchanged values (a height-only change included).
    if (state.loader) state.loader->setTileRequest(cellRequest(state));
    return limitScrollPos(grid, newPos);
}

}  // namespace vistrel

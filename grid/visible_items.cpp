/*
 * Turns a scroll position and view height into the first and last item index on show, by finding
 * the first and last row and then cutting the last row at the item count.
 */
#include "grid/visible_items.h"

#include <algorithm>

#include "grid/grid_layout.h"

namespace vistrel {

VisibleItems visibleItems(const GridGeometry& grid, int32_t scrollPos, int32_t clientHeight,
                          int32_t direction) {
    VisibleItems visible;
    visible.columns = std::max(grid.columns, 1);
    visible.direction = direction < 0 ? -1 : 1;
    const int32_t rows = rowCount(grid);
    const int32_t pitch = rowPitch(grid);
    if (rows == 0 || clientHeight < 1 || grid.tileHeight < 1 || pitch < 1) return visible;
    // The last row whose top lies above the bottom edge.
    const int64_t bottom = int64_t{scrollPos} + clientHeight - 1 - gridSpacing;
    // Only the top margin shows; without this exit, -1 / pitch would truncate to row 0.
    if (bottom < 0) return visible;
    const int64_t firstRow = firstVisibleRow(grid, scrollPos);
    // With a pitch of 110, scrollPos 0 and height 300, bottom is 289 and the last row 2.
    const int64_t lastRow = std::min<int64_t>(bottom / pitch, rows - 1);
    if (lastRow < firstRow) return visible;
    const int64_t count = grid.itemCount;
    visible.first = static_cast<int32_t>(firstRow * visible.columns);
    visible.last = static_cast<int32_t>(std::min(count, (lastRow + 1) * visible.columns) - 1);
    return visible;
}

}  // namespace vistrel

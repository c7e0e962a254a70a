/*
 * Works out where the keyboard cursor goes in the grid and how far the view must scroll to show an
 * item. The free functions are pure arithmetic over an item count and a grid shape, while
 * GridCursor holds the cursor and the Shift+click anchor and passes its index through them.
 * Neither part calls scrolling, so a caller pairs a move with scrollToShowItem itself.
 */
#include "grid/grid_cursor.h"

#include <algorithm>
#include <limits>

#include "grid/grid_layout.h"

namespace vistrel {

int32_t clampedIndex(int32_t index, int32_t itemCount) {
    if (itemCount < 1) return -1;
    return std::clamp(index, 0, itemCount - 1);
}

int32_t movedCursor(int32_t cursor, CursorMove move, const CursorGrid& grid) {
    const int32_t count = grid.itemCount;
    if (count < 1) return -1;
    // An index of -1 or one past the end is pulled into the list before it is split into row and
    // column, so Right from -1 gives 1.
    cursor = clampedIndex(cursor, count);
    const int64_t columns = std::max(grid.columns, 1);
    const int64_t lastRow = (count - 1) / columns;
    const int64_t row = cursor / columns;
    const int64_t column = cursor % columns;
    const int64_t pageRows = std::max(grid.rowsPerPage, 1);
    // The same column rows further on, the last item where that place is empty.
    const auto atRow = [&](int64_t target) {
        // With 10 items in 4 columns, Down from 7 (row 1, column 3) aims at 2 * 4 + 3 = 11 and
        // lands on 9. Up in row 0 stays put because the row is clamped, which keeps the column.
        target = std::clamp<int64_t>(target, 0, lastRow);
        return static_cast<int32_t>(std::min<int64_t>(target * columns + column, count - 1));
    };
    switch (move) {
        case CursorMove::Left:
            return std::max(cursor - 1, 0);
        case CursorMove::Right:
            return std::min(cursor + 1, count - 1);
        case CursorMove::Up:
            return atRow(row - 1);
        case CursorMove::Down:
            return atRow(row + 1);
        case CursorMove::PageUp:
            return atRow(row - pageRows);
        case CursorMove::PageDown:
            return atRow(row + pageRows);
        case CursorMove::First:
            return 0;
        case CursorMove::Last:
            return count - 1;
    }
    return cursor;
}

int32_t scrollToShowItem(const GridGeometry& grid, int32_t index, int32_t viewHeight,
                         int32_t scrollPos) {
    if (index < 0 || grid.columns < 1 || grid.tileHeight < 1 || viewHeight < 1) return scrollPos;
    const int64_t top = gridSpacing + int64_t{index / grid.columns} * rowPitch(grid);
    const int64_t bottom = top + grid.tileHeight;
    int64_t pos = scrollPos;
    if (grid.tileHeight > viewHeight) {
        // Only the top can show: it stays where it is when it is already near the view's top.
        if (top < scrollPos || top > int64_t{scrollPos} + gridSpacing) pos = top - gridSpacing;
    } else if (top < scrollPos) {
        // A top edge at the view's top counts as shown: the page keys and End leave rows there.
        pos = std::max(top - gridSpacing, bottom - viewHeight);
    } else if (bottom > int64_t{scrollPos} + viewHeight) {
        // The min keeps the tile's top in view when the spacing does not fit. For a tile from 340
        // to 440, a view of 300 gives 150, but one of 105 gives 340 instead of 345.
        pos = std::min(bottom + gridSpacing - viewHeight, top);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(pos, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void GridCursor::reset(int32_t itemCount) {
    index_ = clampedIndex(0, itemCount);
    anchor_ = -1;
}

void GridCursor::clamp(int32_t itemCount) {
    index_ = clampedIndex(index_, itemCount);
    // An unset anchor must skip the clamping, which would turn -1 into item 0.
    if (anchor_ >= 0) anchor_ = clampedIndex(anchor_, itemCount);
}

bool GridCursor::move(CursorMove move, const CursorGrid& grid) {
    const int32_t moved = movedCursor(index_, move, grid);
    if (moved == index_) return false;
    index_ = moved;
    return true;
}

void GridCursor::click(int32_t index) {
    index_ = index;
    anchor_ = index;
}

GridCursor::Range GridCursor::shiftClick(int32_t index) {
    // Read before click overwrites the anchor: with anchor 7, index 3 returns {3, 7, 7} and leaves
    // 3 as the anchor.
    const int32_t from = anchor_ >= 0 ? anchor_ : index_ >= 0 ? index_ : index;
    click(index);
    return {std::min(from, index), std::max(from, index), from};
}

}  // namespace vistrel

#pragma once

#include <cstdint>

#include "grid/grid_geometry.h"

namespace vistrel {

// Keys that move the grid's keyboard cursor.
enum class CursorMove { Left, Right, Up, Down, PageUp, PageDown, First, Last };

// The grid as the cursor walks it.
struct CursorGrid {
    int32_t itemCount = 0;
    int32_t columns = 1;
    int32_t rowsPerPage = 1;  // rows that one page step scrolls
};

// The index after a move from cursor, -1 with no items. Moves stop at the first and last item;
// Down and Page Down into the empty places of a partly filled last row land on the last item.
int32_t movedCursor(int32_t cursor, CursorMove move, const CursorGrid& grid);

// An index into a list whose length changed: the same index, the last item when it no longer
// exists, -1 when there are no items.
int32_t clampedIndex(int32_t index, int32_t itemCount);

// The scroll position nearest to scrollPos that shows item index whole in a view viewHeight
// high, with the spacing around it where that fits; a tile taller than the view shows its top.
// Not limited to the scroll range.
int32_t scrollToShowItem(const GridGeometry& grid, int32_t index, int32_t viewHeight,
                         int32_t scrollPos);

// The keyboard cursor of the grid and the anchor of Shift+click: the last tile clicked.
class GridCursor {
public:
    int32_t index() const { return index_; }
    int32_t anchor() const { return anchor_; }

    // A newly opened folder: the first item, nothing clicked yet.
    void reset(int32_t itemCount);
    // The list changed length (images moved away or back, the folder read again).
    void clamp(int32_t itemCount);
    // True when the cursor went elsewhere.
    bool move(CursorMove move, const CursorGrid& grid);
    void moveTo(int32_t index) { index_ = index; }
    // A plain click: the cursor goes to the tile, which becomes the anchor.
    void click(int32_t index);
    // Shift+click: the tiles from the anchor (the cursor while nothing was clicked) to index, which
    // the caller marks when the anchor is marked and unmarks otherwise; then as a plain click.
    struct Range {
        int32_t first = 0;
        int32_t last = 0;
        int32_t anchor = 0;
    };
    Range shiftClick(int32_t index);

private:
    int32_t index_ = -1;
    int32_t anchor_ = -1;
};

}  // namespace vistrel

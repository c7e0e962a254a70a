/*
 * Checks the keyboard and mouse cursor of the grid: where a move lands, what a changed item count
 * does to the cursor and its anchor, which range a shift click yields, and how far the grid
 * scrolls to show an item. The moves and the scrolling are tested as plain calculations. The shift
 * click goes through two classes, as the cursor gives the range and the selection then marks it.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "culling/culling_state.h"
#include "culling/selection_set.h"
#include "grid/grid_cursor.h"

using namespace vistrel;

namespace {

struct MoveCase {
    const char* name;
    int32_t itemCount, columns, rowsPerPage;
    int32_t from;
    CursorMove move;
    int32_t expected;
};

TEST(GridCursor, MovesStopAtTheEndsAndLandOnExistingItems) {
    using enum CursorMove;
    // 7 items in 2 columns: rows {0 1} {2 3} {4 5} {6 -}.
    const MoveCase cases[] = {
        {"right wraps to the next row", 7, 2, 1, 1, Right, 2},
        {"left wraps to the row above", 7, 2, 1, 2, Left, 1},
        {"right stops at the last item", 7, 2, 1, 6, Right, 6},
        {"left stops at the first item", 7, 2, 1, 0, Left, 0},
        {"down one row", 7, 2, 1, 1, Down, 3},
        {"down into the empty place lands on the last item", 7, 2, 1, 5, Down, 6},
        {"down on the last row stays", 7, 2, 1, 6, Down, 6},
        {"up from the partly filled row", 7, 2, 1, 6, Up, 4},
        {"up on the first row stays", 7, 2, 1, 1, Up, 1},
        {"one column: down is the next item", 3, 1, 1, 0, Down, 1},
        {"one column: up", 3, 1, 1, 2, Up, 1},
        {"one column: right", 3, 1, 1, 1, Right, 2},
        {"page down by the rows of a page", 7, 2, 1, 1, PageDown, 3},
        {"page down of three rows into the empty place", 7, 2, 3, 1, PageDown, 6},
        {"page up stops on the first row, same column", 7, 2, 3, 5, PageUp, 1},
        {"page bigger than the folder, down", 5, 4, 10, 2, PageDown, 4},
        {"page bigger than the folder, up", 5, 4, 10, 4, PageUp, 0},
        {"page down on the last row stays", 7, 2, 1, 6, PageDown, 6},
        {"home", 7, 2, 1, 5, First, 0},
        {"end", 7, 2, 1, 1, Last, 6},
        {"a single item", 1, 4, 1, 0, Down, 0},
        {"a cursor past a shrunk list moves from the last item", 7, 2, 1, 9, Left, 5},
        {"no items: no cursor", 0, 2, 1, 0, Right, -1},
        {"no items, end: no cursor", 0, 2, 1, -1, Last, -1},
    };
    // Page down by three rows from item 1 aims at 1 + 3 x 2 = 7, which does not exist, so it lands
    // on item 6. Page up by three rows from item 5, in row 2, stops at row 0 and keeps column 1.
    // Index 9 in a list of 7 counts as 6 first, so a move left gives 5.
    for (const MoveCase& c : cases) {
        EXPECT_EQ(movedCursor(c.from, c.move, {c.itemCount, c.columns, c.rowsPerPage}), c.expected)
            << c.name;
    }
}

// One cursor goes through the whole sequence, so each step starts from the state the step before
// left behind.
TEST(GridCursor, KeepsItsIndexThroughRemovalsAndReloadsClamped) {
    GridCursor cursor;
    cursor.reset(0);
    EXPECT_EQ(cursor.index(), -1) << "an empty folder has no cursor";
    cursor.reset(7);
    EXPECT_EQ(cursor.index(), 0) << "a new folder starts on the first item";
    // Opening a folder places the cursor but sets no anchor; that takes a click.
    EXPECT_EQ(cursor.anchor(), -1);

    cursor.click(5);
    EXPECT_EQ(cursor.index(), 5);
    EXPECT_EQ(cursor.anchor(), 5);
    cursor.clamp(6);  // an item before it moved away: same index, another image
    EXPECT_EQ(cursor.index(), 5);
    cursor.clamp(3);
    EXPECT_EQ(cursor.index(), 2);
    EXPECT_EQ(cursor.anchor(), 2);
    cursor.clamp(7);  // the moved images back: the index stays where it was clamped to
    EXPECT_EQ(cursor.index(), 2);
    cursor.clamp(0);
    EXPECT_EQ(cursor.index(), -1);
    cursor.clamp(4);
    EXPECT_EQ(cursor.index(), 0) << "items again: the cursor is back on the first";

    // The result tells whether the cursor moved: from 0 to 1 it did, while up from item 1 in the
    // first row leaves it in place.
    EXPECT_TRUE(cursor.move(CursorMove::Right, {4, 2, 1}));
    EXPECT_FALSE(cursor.move(CursorMove::Up, {4, 2, 1}));
    EXPECT_EQ(cursor.index(), 1);
}

std::vector<int32_t> marked(const SelectionSet& set) {
    std::vector<int32_t> out;
    // Covers the 16 items that the cursor is reset to below, in ascending order, so the expected
    // lists must be sorted.
    for (int32_t i = 0; i < 16; ++i)
        if (set.contains(i)) out.push_back(i);
    return out;
}

TEST(GridCursor, ShiftClickSetsTheRangeFromTheAnchorToItsState) {
    struct Case {
        const char* name;
        std::initializer_list<int32_t> before;
        int32_t cursor;
        int32_t anchor;  // -1: nothing clicked since the folder opened
        int32_t clicked;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"marked anchor marks forward", {2, 9}, 2, 2, 5, {2, 3, 4, 5, 9}},
        {"marked anchor marks backward", {6}, 6, 6, 3, {3, 4, 5, 6}},
        {"unmarked anchor unmarks", {1, 2, 4, 7}, 5, 5, 1, {7}},
        {"the anchor, not the cursor moved by keys", {3}, 8, 3, 5, {3, 4, 5}},
        {"nothing clicked: from the cursor", {}, 4, -1, 6, {}},
        {"nothing clicked, marked cursor", {4}, 4, -1, 6, {4, 5, 6}},
        {"on the anchor itself", {2}, 2, 2, 2, {2}},
    };
    for (const Case& c : cases) {
        SelectionSet selection;
        // toggle marks here because the set starts empty; an index listed twice would end up
        // unmarked.
        for (int32_t i : c.before) selection.toggle(i);
        GridCursor cursor;
        cursor.reset(16);
        // click moves the cursor as well as the anchor, so moveTo has to come after it to set the
        // two apart.
        if (c.anchor >= 0) cursor.click(c.anchor);
        cursor.moveTo(c.cursor);
        // The call moves both cursor and anchor to the clicked item, so the range carries the item
        // whose state is to be copied. With 1, 2, 4 and 7 marked and the unmarked anchor 5, a
        // click on 1 unmarks 1 to 5 and leaves 7.
        const GridCursor::Range range = cursor.shiftClick(c.clicked);
        selection.markLike(range.first, range.last, range.anchor);
        EXPECT_EQ(marked(selection), c.after) << c.name;
        EXPECT_EQ(cursor.index(), c.clicked) << c.name;
        EXPECT_EQ(cursor.anchor(), c.clicked) << c.name << ": the next range starts here";
    }
}

TEST(GridCursor, ScrollsTheLeastToShowTheTileWithItsSpacing) {
    // Tiles 375 high in 2 columns: row r from 10 + 385 r to 385 + 385 r.
    CullingState state;
    state.columns = 2;
    state.tileWidth = 500;
    state.tileHeight = 375;
    struct Case {
        const char* name;
        int32_t index, viewHeight, scrollPos, expected;
    };
    const Case cases[] = {
        {"shown whole: no scroll", 1, 600, 0, 0},
        {"below: its bottom and the gap at the view's bottom", 2, 600, 0, 180},
        {"above: its top below the spacing", 4, 600, 1165, 770},
        {"above, back to the top margin", 0, 600, 385, 0},
        {"a top at the view's top counts as shown", 4, 600, 780, 780},
        {"room for the tile, not for both gaps: the whole tile", 2, 380, 0, 395},
        {"taller than the view: its top", 2, 300, 0, 385},
        {"taller, its top near the view's top already", 2, 300, 390, 390},
        {"taller, its top above the view", 2, 300, 400, 385},
        {"no cursor", -1, 600, 123, 123},
    };
    for (const Case& c : cases) {
        // Item 2 lies in row 1, from 395 to 770. In a view of 600 its bottom and the gap reach
        // 780, so the scroll is 180. In a view of 380 the same sum gives 400, which would cut off
        // the top, so it stops at 395. A view of 300 cannot hold the tile and shows its top below
        // the gap, at 385.
        EXPECT_EQ(scrollToShowItem(gridGeometry(state), c.index, c.viewHeight, c.scrollPos),
                  c.expected)
            << c.name;
    }
}

}  // namespace

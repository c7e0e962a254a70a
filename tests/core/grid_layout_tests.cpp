/*
 * Checks the arithmetic of the thumbnail grid, from the window width to tile size, pitches, scroll
 * range, hit testing and the loader's parameters. Most tests set columns and zoom in the state,
 * call relayout, which stores the tile size there, and then query the geometry taken from that
 * state. The order matters, because relayout also carries the scroll position over from the tile
 * size stored before. The expected numbers rest on a spacing of 10 pixels around and between
 * tiles.
 */
#include <gtest/gtest.h>

#include <string>

#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "grid/grid_layout.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// A folder of files that the scan takes as images; they fail to decode, which costs nothing.
class GridWithItems {
public:
    // The files have to exist before the loader opens the folder, or the grid would have no items.
    explicit GridWithItems(int count) {
        for (int i = 0; i < count; ++i) {
            fixtures::writeFile(dir_.file("image" + std::to_string(i) + ".png"), {});
        }
        state.loader = fixtures::openLoader(dir_.path());
    }
    CullingState state;

private:
    fixtures::TempDir dir_{"vistrel-grid"};
};

struct TileCase {
    int32_t width, columns, zoom;
    int32_t tileWidth, tileHeight;
};

// The raw width is what the spacing leaves, divided by the columns: (1031 - 3 x 10) / 2 = 500. The
// raw height is three quarters of that, and then each side is cut down to a multiple of the zoom.
// For 700 pixels, 2 columns and zoom 2 the raw 335 x 251 becomes 334 x 250.
TEST(GridLayout, TileSizeFromWidthColumnsAndZoom) {
    const TileCase cases[] = {
        {1031, 2, 1, 500, 375},
        {1000, 4, 2, 236, 176},  // raw 237: width trimmed to 236, height 177 trimmed to 176
        {600, 1, 3, 579, 435},   // height from the raw 580, not from the trimmed 579
        {700, 2, 2, 334, 250},
        {1029, 2, 1, 499, 374},
        // Too narrow for one zoomed pixel: no tile at all, never a tile of one side only.
        {21, 1, 1, 0, 0},  // raw 1 would give 1 x 0
        {30, 2, 1, 0, 0},
        {0, 1, 1, 0, 0},
        {-50, 3, 2, 0, 0},
        {24, 1, 4, 0, 0},   // raw 4: width 4, height 3 trimmed to 0
        {26, 1, 4, 4, 4},   // raw 6: width 4, height 4
        {500, 0, 1, 0, 0},  // a column count or zoom of 0 never divides
        {500, 1, 0, 0, 0},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " wide, " << c.columns << " columns, zoom " << c.zoom);
        const TileSize tile = tileSizeFor(c.width, c.columns, c.zoom);
        EXPECT_EQ(tile.width, c.tileWidth);
        EXPECT_EQ(tile.height, c.tileHeight);
    }
}

TEST(GridLayout, ScrollModelFollowsRowsAndPitch) {
    GridWithItems grid(7);
    CullingState& state = grid.state;
    state.columns = 2;
    state.pixelZoom = 1;
    relayout(state, {0, 0, 1031, 600}, 0);
    EXPECT_EQ(state.tileWidth, 500);
    EXPECT_EQ(state.tileHeight, 375);
    EXPECT_EQ(columnPitch(gridGeometry(state)), 510);
    EXPECT_EQ(rowPitch(gridGeometry(state)), 385);
    EXPECT_EQ(rowCount(gridGeometry(state)), 4);
    EXPECT_EQ(contentHeight(gridGeometry(state)), 1550);
    // The range ends with the last row at the top of the view, not with the content's end at its
    // bottom: 10 + 3 x 385 = 1165. The view height of 600 plays no part in it.
    EXPECT_EQ(maxScrollPos(gridGeometry(state)), 1165);
    EXPECT_EQ(limitScrollPos(gridGeometry(state), 5000), 1165);
    EXPECT_EQ(limitScrollPos(gridGeometry(state), -70), 0);
    EXPECT_EQ(limitScrollPos(gridGeometry(state), 600), 600);

    // No folder: one empty content of 20 pixels that cannot scroll.
    CullingState empty;
    relayout(empty, {0, 0, 1031, 600}, 0);
    EXPECT_EQ(rowCount(gridGeometry(empty)), 0);
    EXPECT_EQ(contentHeight(gridGeometry(empty)), 20);
    EXPECT_EQ(maxScrollPos(gridGeometry(empty)), 0);
    EXPECT_EQ(limitScrollPos(gridGeometry(empty), 100), 0);
}

struct HitCase {
    const char* what;
    int32_t x, y, scrollPos;
    int32_t expected;
};

TEST(GridLayout, HitTestFindsOnlyTileRectangles) {
    GridWithItems grid(7);
    CullingState& state = grid.state;
    state.columns = 2;
    state.pixelZoom = 1;
    relayout(state, {0, 0, 1031, 600}, 0);  // 500 x 375 tiles
    const HitCase cases[] = {
        {"first tile", 20, 20, 0, 0},
        {"gap after the first tile", 515, 20, 0, -1},
        {"second tile", 520, 20, 0, 1},
        {"left margin", 5, 20, 0, -1},
        {"top margin", 20, 5, 0, -1},
        {"gap below the first row", 20, 390, 0, -1},
        {"first pixel of a tile", 10, 10, 0, 0},
        {"last pixel of a tile", 509, 384, 0, 0},
        {"one past its right edge", 510, 20, 0, -1},
        {"last pixel of the second column", 1019, 20, 0, 1},
        {"gap after the last column", 1020, 20, 0, -1},
        {"where a third column would be", 1030, 20, 0, -1},
        {"second row", 20, 395, 0, 2},
        {"last item", 20, 1175, 0, 6},
        {"empty place after the last item", 520, 1175, 0, -1},
        {"below the last row", 20, 1600, 0, -1},
        {"scrolled by one row", 20, 20, 385, 2},
        {"scrolled into the gap", 520, 15, 390, 3},
        {"above the content", 20, 20, -15, -1},
        {"left of the window", -5, 20, 0, -1},
        {"sum beyond 32 bits", 20, 2000000000, 2000000000, -1},
    };
    for (const HitCase& c : cases) {
        EXPECT_EQ(hitTest(gridGeometry(state), c.x, c.y, c.scrollPos), c.expected) << c.what;
    }

    CullingState noFolder;
    relayout(noFolder, {0, 0, 1031, 600}, 0);
    EXPECT_EQ(hitTest(gridGeometry(noFolder), 20, 20, 0), -1);
}

struct CarryCase {
    const char* what;
    int32_t scrollPos, oldPitch, newPitch, expected;
};

// The position less the top margin of 10 splits into a row and a pixel offset by the old pitch,
// and the row is then placed by the new one. For 800 that is 790 = 2 x 385 + 20. The offset may
// exceed the new pitch: 394 keeps its 384 although the new rows are only 260 high.
TEST(GridLayout, ScrollCarriesTopRowAndPixelOffset) {
    const CarryCase cases[] = {
        {"row 2, offset 20: 20 + 10 + 2 x 260", 800, 385, 260, 550},
        {"inside the top margin: negative offset, unchanged", 3, 385, 260, 3},
        {"top", 0, 385, 260, 0},
        {"top edge of row 0", 10, 385, 260, 10},
        {"top edge of row 1", 395, 385, 260, 270},
        {"offset 384 into row 0 is kept, not scaled", 394, 385, 260, 394},
        {"from a 0 x 0 tile: row 79", 800, 10, 385, 30425},
    };
    for (const CarryCase& c : cases) {
        EXPECT_EQ(carriedScrollPos(c.scrollPos, c.oldPitch, c.newPitch), c.expected) << c.what;
    }
}

TEST(GridLayout, RelayoutCarriesScrollAndLimitsItToTheNewRange) {
    GridWithItems grid(7);
    CullingState& state = grid.state;
    state.columns = 2;
    state.pixelZoom = 1;
    // This first call stores the 375 pixel tile height, the old pitch of 385 that the next call
    // carries the scroll position from.
    relayout(state, {0, 0, 1031, 600}, 0);

    state.pixelZoom = 2;
    EXPECT_EQ(relayout(state, {0, 0, 700, 600}, 800), 550);  // tile 334 x 250, maximum 790
    EXPECT_EQ(state.gridRect, (GridRect{0, 0, 700, 600}));
    EXPECT_EQ(relayout(state, {0, 0, 700, 600}, 3), 3);

    // Wider tiles at the bottom: row 3 stays on top, 10 + 3 x 384 is exactly the new maximum.
    EXPECT_EQ(relayout(state, {0, 0, 1031, 600}, 790), 1162);
    // Four columns leave 2 rows of 244 x 182: row 3 would be at 586, the maximum is 202.
    state.columns = 4;
    EXPECT_EQ(relayout(state, {0, 0, 1031, 600}, 1162), 202);
    EXPECT_EQ(maxScrollPos(gridGeometry(state)), 202);
}

TEST(GridLayout, RelayoutHandsTheLoaderItsParametersEveryTime) {
    GridWithItems grid(3);
    CullingState& state = grid.state;
    state.columns = 4;
    state.pixelZoom = 2;
    state.cornerOffset = 5;
    struct ModeCase {
        ViewMode viewMode;
        int32_t loaderWidth, loaderHeight;
    };
    // Width 1000, 4 columns, zoom 2: 236 x 176 on screen; the crop modes compose at half size.
    const ModeCase cases[] = {{CenterCrop, 118, 88},
                              {CenterCorners, 118, 88},
                              {FullThumbnail, 236, 176},
                              {FitWindow, 236, 176}};
    for (const ModeCase& c : cases) {
        // The rectangle stays the same and only the mode changes, so the request has to reach the
        // loader even when the tiles on screen keep their size.
        state.viewMode = c.viewMode;
        relayout(state, {0, 0, 1000, 500}, 0);
        const TileRequest params = state.loader->tileRequest();
        EXPECT_EQ(params.tileWidth, c.loaderWidth) << "mode " << c.viewMode;
        EXPECT_EQ(params.tileHeight, c.loaderHeight) << "mode " << c.viewMode;
        EXPECT_EQ(params.viewMode, c.viewMode);
        // Only the 1:1 modes are enlarged after composing, so the others get zoom 1 together with
        // the full tile size.
        EXPECT_EQ(params.pixelZoom, isOneToOne(c.viewMode) ? 2 : 1);
        EXPECT_EQ(params.cornerOffset, 5);
    }

    // A grid too narrow for a tile still tells the loader, whose width 0 loads nothing.
    relayout(state, {0, 0, 40, 500}, 0);
    // Four columns need 5 x 10 = 50 pixels of spacing alone, more than the 40 there are.
    EXPECT_EQ(state.tileWidth, 0);
    EXPECT_EQ(state.tileHeight, 0);
    EXPECT_EQ(state.loader->tileRequest().tileWidth, 0);
}

TEST(GridLayout, NarrowGridsNeverDivideByZeroNorHit) {
    GridWithItems grid(9);
    CullingState& state = grid.state;
    for (int32_t columns = 1; columns <= 4; ++columns) {
        for (int32_t zoom = 1; zoom <= 4; ++zoom) {
            // The widths take each pair of columns and zoom from no tile at all to a real one; the
            // last to get there, four columns at zoom 4, has 4 x 4 tiles from width 74. The state
            // is shared by the whole sweep, so relayout also carries scroll positions away from 0
            // x 0 tiles.
            for (int32_t width = -5; width <= 80; ++width) {
                state.columns = columns;
                state.pixelZoom = zoom;
                const int32_t pos = relayout(state, {0, 0, width, 100}, 37);
                ASSERT_GE(pos, 0);
                ASSERT_LE(pos, maxScrollPos(gridGeometry(state)));
                ASSERT_GE(firstVisibleRow(gridGeometry(state), pos), 0);
                const bool noTile = state.tileWidth == 0;
                // Both sides are 0 or neither is, so testing the width alone is enough to know
                // that there is a tile.
                ASSERT_EQ(noTile, state.tileHeight == 0);
                if (!noTile) {
                    ASSERT_EQ(state.tileWidth % zoom, 0);
                    ASSERT_EQ(state.tileHeight % zoom, 0);
                }
                // Starts left of the grid and runs past its right edge, so points outside it are
                // tried too.
                for (int32_t x = -3; x < width + 3; x += 2) {
                    for (int32_t y = -3; y < 60; y += 3) {
                        const int32_t hit = hitTest(gridGeometry(state), x, y, pos);
                        ASSERT_TRUE(noTile ? hit == -1 : hit >= -1 && hit < 9)
                            << width << " wide, " << columns << " columns, zoom " << zoom << ": ("
                            << x << ", " << y << ") gave " << hit;
                    }
                }
            }
        }
    }
}

TEST(GridLayout, VisibleRowsAndTileOrigins) {
    CullingState state;
    state.columns = 2;
    state.pixelZoom = 1;
    relayout(state, {0, 0, 1031, 600}, 0);  // row pitch 385, column pitch 510
    struct RowCase {
        int32_t scrollPos, firstRow, firstRowTop;
    };
    const RowCase cases[] = {{0, 0, 10}, {3, 0, 7}, {394, 0, -384}, {395, 1, 0}, {800, 2, -20}};
    // A row counts as visible until the gap below it has left the view as well. At 394 row 0
    // starts 384 pixels above the view and its 375 pixel tile is gone, yet it is still the first
    // row; at 395 row 1 takes over with its top at 0.
    for (const RowCase& c : cases) {
        EXPECT_EQ(firstVisibleRow(gridGeometry(state), c.scrollPos), c.firstRow) << c.scrollPos;
        EXPECT_EQ(rowTop(gridGeometry(state), c.firstRow, c.scrollPos), c.firstRowTop)
            << c.scrollPos;
    }
    EXPECT_EQ(columnLeft(gridGeometry(state), 0), 10);
    EXPECT_EQ(columnLeft(gridGeometry(state), 1), 520);
}

}  // namespace

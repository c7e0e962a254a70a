#include <gtest/gtest.h>

#include <string>

#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "grid/grid_layout.h"
#include "grid/visible_items.h"

using namespace vistrel;

namespace {

struct VisibleCase {
    int32_t items, columns, scrollPos, clientHeight;
    int32_t first, last;
};

TEST(VisibleItems, WholeRowsCutByEitherEdgeIncluded) {
    // Tiles 500 x 375 (rowPitch 385): row r covers content y 10 + 385 r to 385 (r + 1).
    const VisibleCase cases[] = {
        {7, 2, 0, 400, 0, 3},       // row 1 starts at y 395, above the bottom edge
        {7, 2, 0, 395, 0, 1},       // ... and now at it
        {7, 2, 400, 385, 2, 5},     // row 0's gap only at the top: row 1 from y 395
        {7, 2, 1165, 800, 6, 6},    // the end: the last row is half full
        {7, 1, 0, 10, 0, -1},       // only the top margin shows
        {0, 2, 0, 400, 0, -1},      // no items
        {7, 2, 0, 0, 0, -1},        // no height (minimised)
        {100, 4, 780, 800, 8, 19},  // rows 2 to 4
        {100, 4, 770, 800, 4, 19},  // row 1 counts while its gap shows at the top
    };
    for (const VisibleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, " << c.columns << " columns, at "
                                        << c.scrollPos << ", " << c.clientHeight << " high");
        fixtures::TempDir folder("vistrel-visible-case");
        for (int i = 0; i < c.items; ++i)
            fixtures::writeFile(folder.file("i" + std::to_string(i) + ".png"), {});
        CullingState state;
        state.columns = c.columns;
        state.loader = fixtures::openLoader(folder.path());
        state.tileWidth = 500;
        state.tileHeight = 375;
        const VisibleItems visible =
            visibleItems(gridGeometry(state), c.scrollPos, c.clientHeight, -1);
        EXPECT_EQ(visible.first, c.first);
        EXPECT_EQ(visible.last, c.last);
        EXPECT_EQ(visible.columns, c.columns);
        EXPECT_EQ(visible.direction, -1);
    }
}

}  // namespace

/*
 * Checks how computeStatus turns a CullingState into texts and enabled flags, and how
 * normalizeOptions replaces option values outside their lists. The first three tests need no files
 * and work on fresh states. The last opens a real temporary folder, lays it out and polls the
 * loader from the test's own thread until the items are finished, then compares the counts before,
 * after and following a second layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "culling/status.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "fixtures/wait_until.h"
#include "grid/grid_layout.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

TEST(Status, WithoutFolderEverythingIsZeroAndDisabled) {
    CullingState state;
    const StatusView view = computeStatus(state);
    EXPECT_FALSE(view.selectionButtonsEnabled);
    EXPECT_FALSE(view.moveEnabled);
    EXPECT_EQ(view.selectedText, "0/0 selected.");
    EXPECT_EQ(view.loadedText, "0/0 loaded.");
    // No folder was opened on this state, so polling must cope with that and report nothing to
    // repaint.
    EXPECT_FALSE(pollLoader(state));
}

TEST(Status, ViewModeEnablesTheCropCombos) {
    struct Case {
        ViewMode viewMode;
        bool cornerOffset, pixelZoom;
    };
    const Case cases[] = {{CenterCrop, false, true},
                          {CenterCorners, true, true},
                          {FullThumbnail, false, false},
                          {FitWindow, false, false}};
    for (const Case& c : cases) {
        CullingState state;
        state.viewMode = c.viewMode;
        const StatusView view = computeStatus(state);
        EXPECT_EQ(view.cornerOffsetEnabled, c.cornerOffset) << "mode " << c.viewMode;
        EXPECT_EQ(view.pixelZoomEnabled, c.pixelZoom) << "mode " << c.viewMode;
    }
}

TEST(Status, OutOfRangeOptionsFallBackToTheirDefaults) {
    struct Case {
        int32_t columns, pixelZoom, viewMode, cornerOffset;
        int32_t wantColumns, wantZoom, wantMode, wantOffset;
    };
    // Each row holds four inputs, then the four expected results. Values just outside a range,
    // such as 0 or 5 columns, become the default 2 and are not clamped to the nearest end, which
    // would give 1 or 4.
    const Case cases[] = {
        {1, 4, 0, 9, 1, 4, 0, 9},  // the extremes of every list stay
        {4, 1, 3, 0, 4, 1, 3, 0},  {0, 0, -1, -1, 2, 2, 2, 2},
        {5, 5, 4, 10, 2, 2, 2, 2}, {-2147483647 - 1, 2147483647, 99, 2147483647, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        CullingState state;
        state.columns = c.columns;
        state.pixelZoom = c.pixelZoom;
        state.viewMode = static_cast<ViewMode>(c.viewMode);
        state.cornerOffset = c.cornerOffset;
        normalizeOptions(state);
        EXPECT_EQ(state.columns, c.wantColumns);
        EXPECT_EQ(state.pixelZoom, c.wantZoom);
        EXPECT_EQ(state.viewMode, static_cast<ViewMode>(c.wantMode));
        EXPECT_EQ(state.cornerOffset, c.wantOffset);
    }
}

// Polls as the user-interface thread does until the condition holds.
template <typename Condition>
bool pollUntil(CullingState& state, Condition done) {
    // The condition is tested before each poll, so one that already holds ends the wait without
    // touching the loader.
    return fixtures::waitUntil([&] {
        if (done()) return true;
        pollLoader(state);
        return false;
    });
}

// A failed load counts as finished through its error text; waiting for tiles alone would never end
// with the broken files below. The loader must be open, as it is used unchecked.
bool everyItemFinished(const CullingState& state) {
    const ThumbLoader* loader = state.loader.get();
    for (int32_t i = 0; i < loader->itemCount(); ++i) {
        const ThumbItem& item = loader->item(i);
        if (!item.tile && item.errorText.empty()) return false;
    }
    return true;
}

TEST(Status, CountsSelectedAndLoadedItemsOfTheOpenFolder) {
    // Ten images: four decode, six are empty files whose load fails and is not counted.
    fixtures::TempDir dir("vistrel-status");
    const std::vector<uint8_t> png = fixtures::encodePng(fixtures::solid(8, 6, 200, 40, 40));
    // Indexes 0, 3, 6 and 9 get the valid picture, hence the four loaded items expected later.
    for (int i = 0; i < 10; ++i) {
        fixtures::writeFile(dir.file("img" + std::to_string(i) + ".png"),
                            i % 3 == 0 ? png : std::vector<uint8_t>{});
    }
    CullingState state;
    state.loader = fixtures::openLoader(dir.path());
    EXPECT_EQ(computeStatus(state).loadedText, "0/10 loaded.");
    EXPECT_TRUE(computeStatus(state).selectionButtonsEnabled);
    EXPECT_FALSE(computeStatus(state).moveEnabled);

    relayout(state, {0, 0, 400, 300}, 0);
    // Three different indexes, so no toggle undoes another.
    state.selection.toggle(1);
    state.selection.toggle(4);
    state.selection.toggle(9);
    ASSERT_TRUE(pollUntil(state, [&] { return everyItemFinished(state); }));

    const StatusView view = computeStatus(state);
    EXPECT_EQ(view.selectedText, "3/10 selected.");
    EXPECT_EQ(view.loadedText, "4/10 loaded.");
    EXPECT_TRUE(view.moveEnabled);
    EXPECT_TRUE(view.selectionButtonsEnabled);
    // Idle: nothing left to install, so nothing to repaint.
    EXPECT_FALSE(pollLoader(state));

    // A new layout drops every tile at once and the count starts over.
    relayout(state, {0, 0, 400, 500}, 0);
    EXPECT_EQ(computeStatus(state).loadedText, "0/10 loaded.");
    // Waits for the four tiles alone, not for the six failing files.
    ASSERT_TRUE(pollUntil(state, [&] { return state.loader->loadedCount() == 4; }));
}

}  // namespace

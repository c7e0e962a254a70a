#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collection/loading_order.h"

using namespace vistrel;

namespace {

// The whole walk as a list of indices, with the items in `loaded` already holding a tile and
// the items beyond `admittedRows` rows refused by the budget.
std::vector<int32_t> walkOrder(const ViewRows& view, int32_t count, const std::set<int32_t>& loaded,
                               int64_t admittedRows) {
    LoadingWalk walk;
    walk.restart(view);
    std::vector<int32_t> order;
    const auto needsLoad = [&](int32_t index) { return !loaded.count(index); };
    const auto admitted = [&](int32_t index) { return rowDistance(view, index) <= admittedRows; };
    while (const auto index = walk.next(view, count, needsLoad, admitted)) {
        order.push_back(*index);
        if (order.size() > size_t(count)) break;  // a walk that repeats itself never ends
    }
    EXPECT_TRUE(walk.done());
    return order;
}

std::string listed(const std::vector<int32_t>& order) {
    std::string text;
    for (const int32_t index : order) text += std::to_string(index) + " ";
    return text;
}

struct WalkCase {
    const char* what;
    int32_t count;
    VisibleItems visible;
    std::set<int32_t> loaded;
    int64_t admittedRows;
    std::vector<int32_t> order;
};

TEST(LoadingOrder, VisibleFirstThenScrollDirectionThenTheRestNearestFirst) {
    constexpr int64_t all = 1000;
    const WalkCase cases[] = {
        {"scrolled down", 10, {4, 5, 1, 1}, {}, all, {4, 5, 6, 7, 8, 9, 3, 2, 1, 0}},
        {"scrolled up", 10, {4, 5, 1, -1}, {}, all, {4, 5, 3, 2, 1, 0, 6, 7, 8, 9}},
        {"two columns, down", 12, {4, 7, 2, 1}, {}, all, {4, 5, 6, 7, 8, 9, 10, 11, 3, 2, 1, 0}},
        {"loaded items skipped", 8, {2, 3, 1, 1}, {2, 4, 1}, all, {3, 5, 6, 7, 0}},
        {"nothing visible: from the top", 4, {0, -1, 1, 1}, {}, all, {0, 1, 2, 3}},
        {"view clamped to the list", 4, {2, 9, 1, -1}, {}, all, {2, 3, 1, 0}},
        {"the budget ends each side", 10, {4, 5, 1, 1}, {}, 2, {4, 5, 6, 7, 3, 2}},
        {"visible items despite the budget", 6, {1, 3, 1, 1}, {}, 0, {1, 2, 3}},
        {"an empty list", 0, {0, 3, 1, 1}, {}, all, {}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewRows view(c.visible, c.count);
        EXPECT_EQ(listed(walkOrder(view, c.count, c.loaded, c.admittedRows)), listed(c.order));
    }
}

TEST(LoadingOrder, VisiblePartEndsAtTheLastVisibleItemAndMovesTheWalkOn) {
    const ViewRows view(VisibleItems{2, 4, 1, -1}, 10);
    LoadingWalk walk;
    walk.restart(view);
    const auto all = [](int32_t) { return true; };
    std::vector<int32_t> visible;
    while (const auto index = walk.nextVisible(view, all)) visible.push_back(*index);
    EXPECT_EQ(listed(visible), listed({2, 3, 4}));
    EXPECT_FALSE(walk.nextVisible(view, all));  // the walk is beyond the visible rows now
    EXPECT_EQ(walk.next(view, 10, all, all), std::optional<int32_t>(1));  // scrolled up
    walk.restart(view);
    EXPECT_EQ(walk.nextVisible(view, all), std::optional<int32_t>(2));
}

TEST(LoadingOrder, RowDistanceCountsWholeRowsFromTheView) {
    const ViewRows view(VisibleItems{8, 15, 4, 1}, 40);  // rows 2 and 3
    const struct {
        int32_t index;
        int64_t rows;
    } cases[] = {{8, 0}, {15, 0}, {7, 1},  {4, 1},  {3, 2},
                 {0, 2}, {16, 1}, {19, 1}, {20, 2}, {39, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(rowDistance(view, c.index), c.rows);
    }
    // Nothing visible: counted from above the first row, so that every item is at least 1 away.
    const ViewRows none(VisibleItems{0, -1, 4, 1}, 40);
    EXPECT_EQ(rowDistance(none, 0), 1);
    EXPECT_EQ(rowDistance(none, 9), 3);
}

TEST(LoadingOrder, EvictionTakesTheFarthestEndAndNeverAVisibleTile) {
    const ViewRows view(VisibleItems{10, 11, 1, 1}, 30);
    const struct {
        int32_t lowest, highest;
        std::optional<int32_t> freed;
    } cases[] = {
        {0, 12, 0},              // 10 rows above against 1 below
        {8, 25, 25},             // 2 rows above against 14 below
        {9, 12, 12},             // as far both ways: the later one
        {10, 11, std::nullopt},  // only visible tiles held
        {10, 10, std::nullopt},
        {11, 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lowest << " to " << c.highest);
        EXPECT_EQ(farthestTile(view, c.lowest, c.highest), c.freed);
    }
    EXPECT_TRUE(givesWay(view, 20, 13));
    EXPECT_FALSE(givesWay(view, 13, 20));
    EXPECT_FALSE(givesWay(view, 13, 13));  // as near as the new one: it stays
    EXPECT_FALSE(givesWay(view, 10, 20));  // visible
}

TEST(LoadingOrder, AdmitsWhatFitsOrWhatAFartherTileMakesRoomFor) {
    const ViewRows view(VisibleItems{10, 11, 1, 1}, 30);
    constexpr uint64_t tile = 100;
    const struct {
        const char* what;
        int32_t index;
        uint64_t tilesAfter;
        std::optional<int32_t> farthest;
        bool admitted;
    } cases[] = {
        {"fits", 20, 5, std::nullopt, true},
        {"over, nothing to free", 20, 6, std::nullopt, false},
        {"over, a farther tile gives way", 14, 6, 20, true},
        {"over, the farthest is nearer", 25, 6, 20, false},
        {"over, the farthest as far", 20, 6, 20, false},
        {"visible: always", 11, 60, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(admits(view, c.index, c.tilesAfter, tile, 5 * tile, c.farthest), c.admitted);
    }
}

TEST(LoadingOrder, BudgetIsTheShareLeftBySideWorkButNeverBelowThreeScreens) {
    const ViewRows view(VisibleItems{0, 9, 5, 1}, 100);  // ten tiles on screen
    EXPECT_EQ(tileBudgetBytes(100000, 0, view, 100), 100000u);
    EXPECT_EQ(tileBudgetBytes(100000, 40000, view, 100), 60000u);
    EXPECT_EQ(tileBudgetBytes(100000, 99000, view, 100), 3000u);   // three screens of ten tiles
    EXPECT_EQ(tileBudgetBytes(100000, 200000, view, 100), 3000u);  // side work over the whole
    EXPECT_EQ(tileBudgetBytes(0, 0, ViewRows(VisibleItems{}, 100), 100), 0u);
    EXPECT_GT(defaultTileBudget(), 0u);
}

}  // namespace

TEST(LoadingOrder, NearbyIsWithinOneScreenOfRowsOfTheView) {
    struct Case {
        const char* label;
        VisibleItems visible;
        std::vector<int32_t> nearby, far;
    };
    const Case cases[] = {
        // Rows 4 and 5 of 2 columns visible: rows 2 to 7 are near.
        {"two rows", {8, 11, 2, 1}, {4, 8, 11, 15}, {3, 16, 40}},
        // Rows 2 to 5 of 4 columns, the first and last partly: rows up to 4 away are near.
        {"four rows", {9, 20, 4, 1}, {0, 8, 20, 39}, {40, 50}},
        // Nothing visible: the first row is near.
        {"none", {0, -1, 3, 1}, {0, 2}, {3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ViewRows view(c.visible, 100);
        for (int32_t index : c.nearby) EXPECT_TRUE(nearby(view, index)) << index;
        for (int32_t index : c.far) EXPECT_FALSE(nearby(view, index)) << index;
    }
}

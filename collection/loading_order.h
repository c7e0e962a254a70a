#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vistrel {

// The loader's order of loading and its tile budget, over list indices only: the loader applies
// them under its lock to what it holds.

// The items that the grid shows: whole rows, first to last index.
struct VisibleItems {
    int32_t first = 0;
    int32_t last = -1;      // below first: nothing is visible
    int32_t columns = 1;    // items per row: distances are counted in rows
    int32_t direction = 1;  // of the last scroll: 1 toward the end of the list, -1 toward the start
    bool operator==(const VisibleItems&) const = default;
};

// The visible items clamped to a list of count items (first > last when none is visible), at
// least one column, the direction 1 or -1.
struct ViewRows {
    ViewRows(const VisibleItems& visible, int32_t count);
    int32_t first = 0;
    int32_t last = -1;
    int32_t columns = 1;
    int32_t direction = 1;
};

// Rows between the item and the visible rows; 0 for a visible item, at least 1 for any other.
int64_t rowDistance(const ViewRows& view, int32_t index);

// Whether the item lies within one screen's rows of the visible rows (a visible item does): tiles
// there load ahead of the checks of tiles already shown, tiles farther away after them.
bool nearby(const ViewRows& view, int32_t index);

// The budget never holds fewer tiles than this many screens.
constexpr uint64_t screensKept = 3;
// A quarter of the physical memory (1 GiB when the system does not say).
uint64_t defaultTileBudget();
// Bytes of tiles kept at most: the configured budget less what side work holds, never below
// screensKept screens of visible tiles.
uint64_t tileBudgetBytes(uint64_t configured, uint64_t sideHeld, const ViewRows& view,
                         uint64_t tileBytes);

// Of the tiles held, from the lowest index to the highest, the one freed first when room is
// needed: the farther end. None when both ends are visible: a visible tile is never freed.
std::optional<int32_t> farthestTile(const ViewRows& view, int32_t lowest, int32_t highest);
// Whether the tile of item held is freed for a new tile of item wanted: it is farther from the
// view.
bool givesWay(const ViewRows& view, int32_t held, int32_t wanted);
// Whether the item at index may start loading when tilesAfter tiles (its own included) would be
// held or on the way: it is visible, they fit, or a tile farther than it can give way.
bool admits(const ViewRows& view, int32_t index, uint64_t tilesAfter, uint64_t tileBytes,
            uint64_t budget, std::optional<int32_t> farthest);

// The walk through the list in the order of loading: the visible items top to bottom, then those
// beyond the visible rows in the direction of the last scroll, nearest first, then the rest,
// nearest first. It restarts whenever the view, the items or the generation change.
class LoadingWalk {
public:
    using IndexTest = std::function<bool(int32_t)>;

    void restart(const ViewRows& view);
    // The next visible item that needsLoad; none moves the walk on beyond the visible rows.
    std::optional<int32_t> nextVisible(const ViewRows& view, const IndexTest& needsLoad);
    // The next item that needsLoad, or none. An item refused by admits ends its side of the list:
    // every later one on that side is farther still.
    std::optional<int32_t> next(const ViewRows& view, int32_t count, const IndexTest& needsLoad,
                                const IndexTest& admits);
    // Every item was passed: nothing loads until the walk restarts.
    bool done() const { return phase_ == Phase::Done; }

private:
    enum class Phase { Visible, Ahead, Behind, Done };
    Phase phase_ = Phase::Visible;
    int32_t next_ = 0;
};

}  // namespace vistrel

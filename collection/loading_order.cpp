/*
 * Decides which list index loads next and which tile makes room, using nothing but indices, rows
 * and byte counts. Everything rests on the row distance from a clamped view: the budget rules
 * compare distances, and the walk visits indices so that distance never shrinks along either side.
 * The walk keeps its phase and position between calls, so each call resumes where the last one
 * stopped, and only a restart takes it back to the visible items.
 */
#include "collection/loading_order.h"

#include <algorithm>

#include "platform/physical_memory.h"

namespace vistrel {

ViewRows::ViewRows(const VisibleItems& visible, int32_t count)
    : first(std::max(visible.first, 0)),
      last(std::min(visible.last, count - 1)),
      columns(std::max(visible.columns, 1)),
      direction(visible.direction < 0 ? -1 : 1) {
    // An empty view always becomes 0 to -1, so its item count computes to 0 and a walk over it
    // starts at the list's beginning in either direction.
    if (first > last) {
        first = 0;
        last = -1;
    }
}

int64_t rowDistance(const ViewRows& view, int32_t index) {
    const int32_t columns = view.columns;
    if (view.first > view.last) return int64_t(index / columns) + 1;
    if (index < view.first) return std::max(view.first / columns - index / columns, 1);
    if (index > view.last) return std::max(index / columns - view.last / columns, 1);
    return 0;
}

bool nearby(const ViewRows& view, int32_t index) {
    // With 4 columns and items 8 to 19 visible, the screen is rows 2 to 4, so 3 rows, and items up
    // to row 7 (index 31) are nearby.
    const int64_t screenRows =
        view.first > view.last ? 1 : view.last / view.columns - view.first / view.columns + 1;
    return rowDistance(view, index) <= screenRows;
}

uint64_t defaultTileBudget() {
    const uint64_t physical = physicalMemory();
    return physical > 0 ? physical / 4 : uint64_t(1) << 30;
}

uint64_t tileBudgetBytes(uint64_t configured, uint64_t sideHeld, const ViewRows& view,
                         uint64_t tileBytes) {
    const uint64_t screen = uint64_t(view.last - view.first + 1) * tileBytes;
    // The subtraction is unsigned: without the test, side work holding more than the budget would
    // wrap it to a huge share.
    const uint64_t share = configured > sideHeld ? configured - sideHeld : 0;
    return std::max(share, screensKept * screen);
}

std::optional<int32_t> farthestTile(const ViewRows& view, int32_t lowest, int32_t highest) {
    const int32_t far = rowDistance(view, lowest) > rowDistance(view, highest) ? lowest : highest;
    // The farther end is at distance 0 only when both ends are visible.
    if (rowDistance(view, far) == 0) return std::nullopt;
    return far;
}

bool givesWay(const ViewRows& view, int32_t held, int32_t wanted) {
    // Strictly farther, so tiles at equal distance never displace one another.
    return rowDistance(view, held) > rowDistance(view, wanted);
}

bool admits(const ViewRows& view, int32_t index, uint64_t tilesAfter, uint64_t tileBytes,
            uint64_t budget, std::optional<int32_t> farthest) {
    if (rowDistance(view, index) == 0 || tilesAfter * tileBytes <= budget) return true;
    return farthest && givesWay(view, *farthest, index);
}

void LoadingWalk::restart(const ViewRows& view) {
    phase_ = Phase::Visible;
    next_ = view.first;
}

std::optional<int32_t> LoadingWalk::nextVisible(const ViewRows& view, const IndexTest& needsLoad) {
    if (phase_ != Phase::Visible) return std::nullopt;
    for (; next_ <= view.last; ++next_) {
        // The position moves past the item before it is returned, so the walk does not offer it
        // again until a restart.
        if (needsLoad(next_)) return next_++;
    }
    phase_ = Phase::Ahead;
    next_ = view.direction < 0 ? view.first - 1 : view.last + 1;
    return std::nullopt;
}

std::optional<int32_t> LoadingWalk::next(const ViewRows& view, int32_t count,
                                         const IndexTest& needsLoad, const IndexTest& admits) {
    for (;;) {
        switch (phase_) {
            case Phase::Visible:
                if (const auto index = nextVisible(view, needsLoad)) return index;
                break;
            case Phase::Ahead:
            case Phase::Behind: {
                const int32_t step = phase_ == Phase::Ahead ? view.direction : -view.direction;
                for (; next_ >= 0 && next_ < count; next_ += step) {
                    if (!needsLoad(next_)) continue;
                    // This leaves only the inner loop; the phase change below then abandons the
                    // rest of this side.
                    if (!admits(next_)) break;
                    const int32_t index = next_;
                    next_ += step;
                    return index;
                }
                if (phase_ == Phase::Behind) {
                    phase_ = Phase::Done;
                } else {
                    phase_ = Phase::Behind;
                    // The second side starts at the view's other edge. With 10 items, 4 and 5
                    // visible and direction 1, the order is 4, 5, 6 to 9, then 3 down to 0.
                    next_ = step > 0 ? view.first - 1 : view.last + 1;
                }
                break;
            }
            case Phase::Done:
                return std::nullopt;
        }
    }
}

}  // namespace vistrel

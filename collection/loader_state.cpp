/*
 * Applies the index-only rules of the loading order to a loader's shared state: the visible range
 * and the list's size become a clamped view, and the view, tile size and side work's bytes give
 * the budget. The two pickers take a record from sets sorted by list index, so they look only at
 * the sets' ends or at the neighbours of the view. Nothing here locks or changes the state.
 */
#include "collection/loader_state.h"

#include <iterator>

namespace vistrel {

TileRequest requestFor(const TileRequest& params, int32_t cropStep) {
    TileRequest request = params;
    request.cropStep = cropStep;
    return request;
}

uint64_t tileBytes(const LoaderState& loader) {
    const TileRequest& p = loader.params;
    if (p.tileWidth < 1 || p.tileHeight < 1) return 0;
    return uint64_t(p.tileWidth) * uint64_t(p.tileHeight) * 4;
}

ViewRows viewOf(const LoaderState& loader) {
    return ViewRows(loader.visible, static_cast<int32_t>(loader.items.size()));
}

uint64_t budgetOf(const LoaderState& loader) {
    const uint64_t side = loader.sideBytes ? loader.sideBytes->load() : 0;
    return tileBudgetBytes(loader.configuredBudget, side, viewOf(loader), tileBytes(loader));
}

ItemRecord* farthestHeldTile(const LoaderState& loader) {
    if (loader.withTile.empty()) return nullptr;
    ItemRecord* low = *loader.withTile.begin();
    ItemRecord* high = *loader.withTile.rbegin();
    const auto far = vistrel::farthestTile(viewOf(loader), low->index, high->index);
    if (!far) return nullptr;
    return *far == low->index ? low : high;
}

ItemRecord* nearestOwedCheck(const LoaderState& loader) {
    if (loader.restOwed.empty()) return nullptr;
    const ViewRows view = viewOf(loader);
    // The nearest is the first owed at or after the first visible item, or the last before it.
    ItemRecord probe;
    // The set's comparison reads only the index, so a blank record with that index is enough to
    // search with.
    probe.index = view.first;
    const auto after = loader.restOwed.lower_bound(&probe);
    if (after == loader.restOwed.begin()) return *after;
    ItemRecord* before = *std::prev(after);
    if (after == loader.restOwed.end()) return before;
    // A tie goes to the later item. With 4 columns and items 8 to 15 visible, owed items 3 and 17
    // are 2 rows and 1 row away, so 17 is returned.
    return rowDistance(view, before->index) < rowDistance(view, (*after)->index) ? before : *after;
}

}  // namespace vistrel

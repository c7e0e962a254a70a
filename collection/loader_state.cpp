#include "collection/loader_state.h"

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

}  // namespace vistrel

#include "culling/selection_move.h"

#include <algorithm>
#include <cstdint>

namespace vistrel {

void removeMovedItem(CullingState& state, int32_t index) {
    state.loader->removeItem(index);
    state.selection.removeIndex(index);
}

std::vector<std::string> SelectionMoveQueue::nextFiles() {
    if (!state_.loader || state_.selection.count() == 0) return {};
    index_ = state_.selection.lowest();
    const ThumbItem& image = state_.loader->item(index_);
    std::vector<std::string> files{image.path};
    if (state_.moveSidecars)
        files.insert(files.end(), image.sidecars.begin(), image.sidecars.end());
    return files;
}

void SelectionMoveQueue::imageMoved() {
    removeMovedItem(state_, index_);
}

int32_t selectedSidecarCount(const CullingState& state) {
    if (!state.moveSidecars || !state.loader) return 0;
    int64_t count = 0;
    for (int32_t i = 0; i < state.itemCount(); ++i)
        if (state.selection.contains(i)) count += int64_t(state.loader->item(i).sidecars.size());
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

MovePlan movePlan(const CullingState& state) {
    return {state.folder, state.target, state.moveJournalPath};
}

}  // namespace vistrel

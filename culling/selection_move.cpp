#include "culling/selection_move.h"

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

MovePlan movePlan(const CullingState& state) {
    return {state.folder, state.target, state.moveJournalPath};
}

}  // namespace vistrel

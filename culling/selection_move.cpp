#include "culling/selection_move.h"

#include <algorithm>
#include <cstdint>

namespace vistrel {

std::vector<std::string> SelectionMoveQueue::nextFiles() {
    if (!state_.loader) return {};
    index_ = state_.selection.nextFrom(searchFrom_);
    if (index_ < 0) return {};
    const ThumbItem& image = state_.loader->item(index_);
    std::vector<std::string> files{image.path};
    if (state_.moveSidecars)
        files.insert(files.end(), image.sidecars.begin(), image.sidecars.end());
    return files;
}

void SelectionMoveQueue::imageMoved() {
    state_.selection.toggle(index_);
    moved_.push_back(index_);
    searchFrom_ = index_ + 1;
}

void SelectionMoveQueue::sliceEnded() {
    if (moved_.empty()) return;
    state_.loader->removeItems(moved_);
    state_.selection.removeIndices(moved_);
    // Every removed index lay below the search's start.
    searchFrom_ -= static_cast<int32_t>(moved_.size());
    moved_.clear();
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

#include "culling/selection_move.h"

#include <algorithm>
#include <cstdint>

#include "collection/scan_folder.h"
#include "culling/listing_changes.h"
#include "culling/stored_marks.h"
#include "platform/directory.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

// The files that leave with the image: its raw partners always, its other sidecars with the option.
std::vector<std::string> companions(const ThumbItem& image, bool moveSidecars) {
    if (moveSidecars) return image.sidecars;
    return image.rawPartners;
}

}  // namespace

std::vector<std::string> SelectionMoveQueue::nextFiles() {
    if (!state_.loader) return {};
    index_ = state_.selection.nextFrom(searchFrom_);
    if (index_ < 0) return {};
    const ThumbItem& image = state_.loader->item(index_);
    std::vector<std::string> files{image.path};
    // A sidecar two images share has already left with the first of them.
    for (std::string& file : companions(image, state_.moveSidecars))
        if (!taken_.count(file)) files.push_back(std::move(file));
    handedOut_ = files;
    return files;
}

void SelectionMoveQueue::imageMoved() {
    state_.selection.toggle(index_);
    moved_.push_back(index_);
    searchFrom_ = index_ + 1;
    movedSidecars_ += static_cast<int32_t>(handedOut_.size()) - 1;
    for (std::string& file : handedOut_) {
        sliceFiles_.push_back(file);
        taken_.insert(std::move(file));
    }
    handedOut_.clear();
}

void SelectionMoveQueue::sliceEnded() {
    if (moved_.empty()) return;
    state_.loader->removeItems(moved_);
    state_.selection.removeIndices(moved_);
    // Every removed index lay below the search's start.
    searchFrom_ -= static_cast<int32_t>(moved_.size());
    moved_.clear();
    // A file of a moved image still in the folder (one that could not leave or was put back) is
    // shown at once, as is a raw file that lost its partner.
    const bool leftBehind = std::any_of(sliceFiles_.begin(), sliceFiles_.end(),
                                        [](const std::string& file) { return pathExists(file); });
    sliceFiles_.clear();
    if (leftBehind) {
        const std::set<std::string> marked = markedPaths(state_);
        applyListingChanges(state_, listingChanges(openPaths(state_), scanFolder(state_.folder)),
                            marked);
        // The slice's indices no longer hold; the search starts over, past nothing but moved
        // images.
        searchFrom_ = 0;
    }
    storeMarks(state_);
}

int32_t selectedSidecarCount(const CullingState& state) {
    if (!state.loader) return 0;
    int64_t count = 0;
    for (int32_t i = 0; i < state.itemCount(); ++i)
        if (state.selection.contains(i))
            count += int64_t(companions(state.loader->item(i), state.moveSidecars).size());
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

std::string movedText(int32_t images, int32_t sidecars, const std::string& target) {
    if (images <= 0) return {};
    const std::string along =
        sidecars > 0 ? " and " + std::to_string(sidecars) + " sidecar file(s)" : "";
    return "Moved " + std::to_string(images) + " image(s)" + along + " to '" +
           std::string(fileNameOf(target)) + "'.";
}

MovePlan movePlan(const CullingState& state) {
    return {state.folder, state.target, state.moveJournalPath};
}

}  // namespace vistrel

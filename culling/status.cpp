/*
 * Turns the culling state into the main dialog's texts and enabled flags, computed afresh on each
 * call, so counts change on screen only when the caller asks again.
 */
#include "culling/status.h"

#include <cstdio>

namespace vistrel {

using enum ViewMode;

namespace {

std::string countText(const char* format, int32_t part, int32_t whole) {
    // Two 11-character numbers and the longest wording here take 33 characters; a longer format
    // would be cut at 63.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(part), static_cast<int>(whole));
    return buffer;
}

}  // namespace

StatusView computeStatus(const CullingState& state) {
    const ThumbLoader* loader = state.loader.get();
    const int32_t items = state.itemCount();  // 0 without a folder
    StatusView view;
    view.selectionButtonsEnabled = loader != nullptr;
    view.moveEnabled = state.selection.count() > 0;
    view.cornerOffsetEnabled = state.viewMode == CenterCorners;
    view.pixelZoomEnabled = isOneToOne(state.viewMode);
    view.selectedText = countText("%i/%i selected.", state.selection.count(), items);
    // Without a folder this reads "0/0 loaded."
    view.loadedText = countText("%i/%i loaded.", loader ? loader->loadedCount() : 0, items);
    return view;
}

std::string compareNeedsText(int32_t marked) {
    return "Compare needs 2 to 4 marked images (" + std::to_string(marked) + " marked)";
}

bool pollLoader(CullingState& state) {
    // With no folder open, the null test answers false before poll is reached.
    return state.loader && state.loader->poll();
}

}  // namespace vistrel

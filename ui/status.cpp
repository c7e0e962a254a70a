/*
 * Derives what the window shows from its state: which controls are enabled and the two count
 * texts. computeStatus builds a new view on each call and changes nothing in the state. pollLoader
 * reports false when there is no loader.
 */
#include "ui/status.h"

#include <cstdio>

namespace {

std::string countText(const char* format, int32_t part, int32_t whole) {
    // Two counts of up to 11 characters with "/" and " selected." make at most 33, so nothing is
    // cut.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(part), static_cast<int>(whole));
    return buffer;
}

}  // namespace

StatusView computeStatus(const MainWindow& state) {
    const ThumbLoader* loader = state.loader.get();
    const int32_t items = itemCount(loader);  // 0 without a folder
    StatusView view;
    view.selectionButtonsEnabled = loader != nullptr;
    view.moveEnabled = state.selection.count() > 0;
    view.cornerOffsetEnabled = state.viewMode == int32_t{CenterCorners};
    view.pixelZoomEnabled =
        state.viewMode == CenterCrop || state.viewMode == int32_t{CenterCorners};
    view.selectedText = countText("%i/%i selected.", state.selection.count(), items);
    view.loadedText = countText("%i/%i loaded.", loadedCount(loader), items);
    return view;
}

bool pollLoader(MainWindow& state) {
    return state.loader && poll(*state.loader);
}

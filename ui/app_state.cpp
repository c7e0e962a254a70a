#include "ui/app_state.h"

namespace {

int32_t inRangeOr(int32_t value, int32_t low, int32_t high, int32_t fallback) {
    return value >= low && value <= high ? value : fallback;
}

}  // namespace

void normalizeOptions(MainWindow& state) {
    // The defaults rather than the nearest bound: an out-of-range value is a damaged store, not a
    // choice the user made.
    state.columns = inRangeOr(state.columns, 1, 4, 2);
    state.pixelZoom = inRangeOr(state.pixelZoom, 1, 4, 2);
    state.viewMode =
        inRangeOr(state.viewMode, int32_t{CenterCrop}, int32_t{FitWindow}, int32_t{FullThumbnail});
    state.cornerOffset = inRangeOr(state.cornerOffset, 0, 9, 2);
}

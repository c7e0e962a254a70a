#pragma once

#include <string>

#include "culling/culling_state.h"

namespace vistrel {

// What refreshStatus puts on the main dialog's controls.
struct StatusView {
    bool selectionButtonsEnabled = false;  // "All", "None", "Invert"
    bool moveEnabled = false;              // "Move selected"
    bool cornerOffsetEnabled = false;
    bool pixelZoomEnabled = false;
    std::string selectedText;  // "%i/%i selected."
    std::string loadedText;    // "%i/%i loaded."
};

StatusView computeStatus(const CullingState& state);

// What compare needs when the count of marks is not 2 to 4.
std::string compareNeedsText(int32_t marked);

// Installs finished tiles. True when at least one arrived: the caller then refreshes the status
// and repaints the whole grid.
bool pollLoader(CullingState& state);

}  // namespace vistrel

/*
 * Holds the fixed table that ties each option combo's control id to its option and item texts, and
 * hands it out as a span.
 */
#include "widgets/option_combos.h"

#include "widgets/control_ids.h"

namespace vistrel {

namespace {

constexpr const char* viewModeItems[] = {"Center crop", "Center + corners", "Full thumbnail",
                                         "Fit window"};
constexpr const char* columnItems[] = {"1 column", "2 columns", "3 columns", "4 columns"};
constexpr const char* cornerOffsetItems[] = {"0%",  "10%", "20%", "30%", "40%",
                                             "50%", "60%", "70%", "80%", "90%"};
constexpr const char* pixelZoomItems[] = {"1x", "2x", "3x", "4x"};

// Columns count from 1: index 2, "3 columns", gives 1 + 2 = 3. Corner offsets count from 0, so
// "30%" is the value 3, not 30.
constexpr OptionCombo combos[] = {
    {ControlId::viewModeCombo, Option::ViewMode, 0, viewModeItems},
    {ControlId::columnsCombo, Option::Columns, 1, columnItems},
    {ControlId::cornerOffsetCombo, Option::CornerOffset, 0, cornerOffsetItems},
    {ControlId::pixelZoomCombo, Option::PixelZoom, 1, pixelZoomItems},
};

}  // namespace

std::span<const OptionCombo> optionCombos() {
    return combos;
}

}  // namespace vistrel

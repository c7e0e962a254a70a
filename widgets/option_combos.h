#pragma once

#include <cstdint>
#include <span>

#include "culling/options.h"

namespace vistrel {

// A combo of the band that sets an option: the item index is the option's value less firstValue.
struct OptionCombo {
    int controlId;
    Option option;
    int32_t firstValue;
    std::span<const char* const> items;
};

// In the band's order: view mode, columns, corner offset, pixel zoom.
std::span<const OptionCombo> optionCombos();

}  // namespace vistrel

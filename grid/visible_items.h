#pragma once

#include <cstdint>

#include "collection/loading_order.h"
#include "grid/grid_geometry.h"

namespace vistrel {

// The items of the whole rows that a client area clientHeight pixels high shows at scrollPos, the
// rows cut by either edge included, for the loader's order of loading. direction is that of the
// last scroll: 1 down, -1 up.
VisibleItems visibleItems(const GridGeometry& grid, int32_t scrollPos, int32_t clientHeight,
                          int32_t direction);

}  // namespace vistrel

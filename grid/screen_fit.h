#pragma once

#include <vector>

namespace vistrel {

// A rectangle in screen coordinates.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// A window's frame that shows enough of itself on one of the screens' work areas to be grabbed
// (64 x 32 pixels, or all of it when smaller) stays as it is. One off every screen (a monitor that
// was unplugged, a resolution that shrank) moves onto the nearest work area, shrunk to fit when
// larger. Without work areas the frame stays as it is.
ScreenRect keepOnScreen(const ScreenRect& frame, const std::vector<ScreenRect>& workAreas);

}  // namespace vistrel

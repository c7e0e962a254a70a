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

// A window's frame that lies wholly on the screens' work areas (on one, or across several that
// together cover it) stays as it is. Any other (saved on a larger screen or at another scale
// factor, on a monitor since unplugged) moves onto the work area it overlaps most, or the nearest
// one when it overlaps none, shrunk to fit when larger. Without work areas the frame stays.
ScreenRect keepOnScreen(const ScreenRect& frame, const std::vector<ScreenRect>& workAreas);

}  // namespace vistrel

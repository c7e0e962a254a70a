#include "grid/screen_fit.h"

#include <algorithm>
#include <climits>

namespace vistrel {

namespace {

constexpr int visibleWidth = 64;
constexpr int visibleHeight = 32;

// 64-bit so that rectangles at the ends of the int range cannot overflow.
long long overlap(long long aStart, long long aSize, long long bStart, long long bSize) {
    return std::min(aStart + aSize, bStart + bSize) - std::max(aStart, bStart);
}

long long gap(long long aStart, long long aSize, long long bStart, long long bSize) {
    return std::max(0LL, -overlap(aStart, aSize, bStart, bSize));
}

}  // namespace

ScreenRect keepOnScreen(const ScreenRect& frame, const std::vector<ScreenRect>& workAreas) {
    const long long needX = std::min<long long>(visibleWidth, frame.width);
    const long long needY = std::min<long long>(visibleHeight, frame.height);
    const ScreenRect* nearest = nullptr;
    long long nearestDistance = LLONG_MAX;
    for (const ScreenRect& area : workAreas) {
        if (area.width <= 0 || area.height <= 0) continue;
        if (overlap(frame.left, frame.width, area.left, area.width) >= needX &&
            overlap(frame.top, frame.height, area.top, area.height) >= needY)
            return frame;
        const long long dx = gap(frame.left, frame.width, area.left, area.width);
        const long long dy = gap(frame.top, frame.height, area.top, area.height);
        const long long distance = dx * dx + dy * dy;
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = &area;
        }
    }
    if (nearest == nullptr) return frame;
    ScreenRect moved;
    moved.width = std::min(frame.width, nearest->width);
    moved.height = std::min(frame.height, nearest->height);
    moved.left =
        std::clamp(frame.left, nearest->left, nearest->left + nearest->width - moved.width);
    moved.top = std::clamp(frame.top, nearest->top, nearest->top + nearest->height - moved.height);
    return moved;
}

}  // namespace vistrel

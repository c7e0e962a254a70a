/*
 * Decides whether a window frame may stay where it is and otherwise places it on a single work
 * area. keepOnScreen drops empty areas, asks coveredByAreas whether the rest hide the whole frame,
 * and only then picks an area and clamps the frame into it. The helpers calculate in 64 bits and
 * treat right and bottom edges as exclusive, so areas that touch leave no hole between them.
 */
#include "grid/screen_fit.h"

#include <algorithm>
#include <climits>

namespace vistrel {

namespace {

// 64-bit so that rectangles at the ends of the int range cannot overflow.
long long overlap(long long aStart, long long aSize, long long bStart, long long bSize) {
    // A negative result is the width of the space between the two spans: 0 to 10 and 15 to 20 give
    // 10 - 15 = -5, which gap turns into 5.
    return std::min(aStart + aSize, bStart + bSize) - std::max(aStart, bStart);
}

long long gap(long long aStart, long long aSize, long long bStart, long long bSize) {
    return std::max(0LL, -overlap(aStart, aSize, bStart, bSize));
}

long long rightOf(const ScreenRect& r) {
    return static_cast<long long>(r.left) + r.width;
}

long long bottomOf(const ScreenRect& r) {
    return static_cast<long long>(r.top) + r.height;
}

bool covers(const ScreenRect& area, long long x, long long y) {
    return x >= area.left && x < rightOf(area) && y >= area.top && y < bottomOf(area);
}

// Whether the work areas together cover every pixel of the frame: the edges of the frame and of
// the areas cut it into cells that each lie wholly inside or outside every area.
bool coveredByAreas(const ScreenRect& frame, const std::vector<ScreenRect>& areas) {
    // The frame's own edges stay at places 0 and 1 until the sort, so the loop can compare against
    // them while it appends. A frame from 100 to 300 and an area from 0 to 200 add only the cut at
    // 200.
    std::vector<long long> xs{frame.left, rightOf(frame)};
    std::vector<long long> ys{frame.top, bottomOf(frame)};
    for (const ScreenRect& area : areas) {
        for (const long long x : {static_cast<long long>(area.left), rightOf(area)})
            if (x > xs[0] && x < xs[1]) xs.push_back(x);
        for (const long long y : {static_cast<long long>(area.top), bottomOf(area)})
            if (y > ys[0] && y < ys[1]) ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        // Areas that share an edge push the same cut twice; the empty cell between the copies has
        // nothing to cover.
        if (xs[i] == xs[i + 1]) continue;
        for (size_t j = 0; j + 1 < ys.size(); ++j) {
            if (ys[j] == ys[j + 1]) continue;
            bool covered = false;
            // Testing a cell's top left pixel is enough, as no area's edge runs through the inside
            // of a cell.
            for (const ScreenRect& area : areas) covered = covered || covers(area, xs[i], ys[j]);
            if (!covered) return false;
        }
    }
    return true;
}

}  // namespace

ScreenRect keepOnScreen(const ScreenRect& frame, const std::vector<ScreenRect>& workAreas) {
    std::vector<ScreenRect> areas;
    for (const ScreenRect& area : workAreas)
        if (area.width > 0 && area.height > 0) areas.push_back(area);
    if (areas.empty() || frame.width <= 0 || frame.height <= 0) return frame;
    if (coveredByAreas(frame, areas)) return frame;

    // The area holding most of the frame, else the nearest.
    const ScreenRect* best = nullptr;
    long long bestShared = 0;
    long long bestDistance = LLONG_MAX;
    for (const ScreenRect& area : areas) {
        const long long sharedX = overlap(frame.left, frame.width, area.left, area.width);
        const long long sharedY = overlap(frame.top, frame.height, area.top, area.height);
        const long long shared = sharedX > 0 && sharedY > 0 ? sharedX * sharedY : 0;
        const long long dx = gap(frame.left, frame.width, area.left, area.width);
        const long long dy = gap(frame.top, frame.height, area.top, area.height);
        const long long distance = dx * dx + dy * dy;
        // Distance counts only until some area overlaps the frame; from then on only a larger
        // shared size wins. Equal candidates leave the earlier area chosen.
        if (shared > bestShared || (bestShared == 0 && shared == 0 && distance < bestDistance)) {
            best = &area;
            bestShared = shared;
            bestDistance = distance;
        }
    }
    ScreenRect moved;
    // The size is cut first so that the upper limits of the clamps below cannot fall under the
    // lower ones. On an area from 0 to 1920, a frame 400 wide at 1800 moves to 1520, and one 2500
    // wide becomes 1920 wide at 0.
    moved.width = std::min(frame.width, best->width);
    moved.height = std::min(frame.height, best->height);
    moved.left = std::clamp(frame.left, best->left, best->left + best->width - moved.width);
    moved.top = std::clamp(frame.top, best->top, best->top + best->height - moved.height);
    return moved;
}

}  // namespace vistrel

/*
 * Maps between the loupe's view and the picture's pixels, for a fitted picture and for one drawn
 * 1:1. A LoupeZoom ties a relative point of the picture to a view position, and loupePlacement
 * turns it into the drawn rectangle that the pixel lookup and the visible window work from.
 * Zooming and panning produce a new LoupeZoom and pass it through normalizedZoom, so the stored
 * position agrees with the clamped placement. The last two functions split a view into cells for
 * comparing pictures and find the cell under a point.
 */
#include "loupe/loupe_geometry.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

// A 1:1 side's start in the view: the picture's point rel at view position pos, clamped so that a
// side larger than the view leaves no background; a smaller side is centred.
int32_t oneToOneStart(int32_t viewLength, int32_t imageLength, double rel, double pos) {
    // In a view of 100, pixel 210 of 400 held at x 30 has pos 30.5 and rel 210.5 / 400, so the
    // start is floor(-179.5) = -180 and the pixel is drawn at 30 again. The clamp allows -300 to
    // 0.
    if (imageLength <= viewLength) return (viewLength - imageLength) / 2;
    // pos and rel name pixel centres: +0.5 rounds, and keeps a whole-pixel result exact.
    const double start = std::floor(pos - rel * imageLength + 0.5);
    return int32_t(std::clamp(start, double(viewLength - imageLength), 0.0));
}

int32_t clampPixel(int64_t p, int32_t length) {
    return int32_t(std::clamp<int64_t>(p, 0, std::max(0, length - 1)));
}

}  // namespace

LoupePlacement loupePlacement(const LoupeZoom& zoom, LoupeSize view, LoupeSize image) {
    if (image.width <= 0 || image.height <= 0 || view.width <= 0 || view.height <= 0) return {};
    if (zoom.oneToOne) {
        return LoupePlacement{oneToOneStart(view.width, image.width, zoom.relX, zoom.viewX),
                              oneToOneStart(view.height, image.height, zoom.relY, zoom.viewY),
                              image.width, image.height, 1.0};
    }
    // The 1.0 keeps small pictures from being enlarged. A 4000 x 2000 picture in an 800 x 600 view
    // gets min(0.2, 0.3) = 0.2 and is drawn 800 x 400 with its top at 100.
    const double scale =
        std::min({double(view.width) / image.width, double(view.height) / image.height, 1.0});
    const int32_t width =
        std::clamp(int32_t(std::lround(image.width * scale)), 1, std::max(1, view.width));
    // The lower limit matters for very flat pictures: 10000 x 5 in an 800 x 600 view would round
    // to a height of 0.
    const int32_t height =
        std::clamp(int32_t(std::lround(image.height * scale)), 1, std::max(1, view.height));
    return LoupePlacement{(view.width - width) / 2, (view.height - height) / 2, width, height,
                          scale};
}

LoupePixel imagePixelAt(const LoupePlacement& placement, LoupeSize image, int32_t x, int32_t y) {
    if (placement.width <= 0 || placement.height <= 0) return {};
    // Drawn size over image size per axis: the rounding of the drawn size makes them differ.
    const double px = std::floor((x + 0.5 - placement.left) * image.width / placement.width);
    const double py = std::floor((y + 0.5 - placement.top) * image.height / placement.height);
    // Points beside the drawn picture give the nearest edge pixel.
    return LoupePixel{clampPixel(int64_t(px), image.width), clampPixel(int64_t(py), image.height)};
}

LoupeZoom normalizedZoom(const LoupeZoom& zoom, LoupeSize view, LoupeSize image) {
    if (!zoom.oneToOne || image.width <= 0 || image.height <= 0) return zoom;
    const LoupePlacement p = loupePlacement(zoom, view, image);
    LoupeZoom result = zoom;
    // Stores where the point really ended up after clamping or centring, so the zoom no longer
    // holds a position the picture cannot take.
    result.viewX = p.left + zoom.relX * image.width;
    result.viewY = p.top + zoom.relY * image.height;
    return result;
}

LoupeZoom zoomInAt(const LoupeZoom& current, LoupeSize view, LoupeSize image, int32_t x,
                   int32_t y) {
    if (image.width <= 0 || image.height <= 0) return current;
    const LoupePixel pixel = imagePixelAt(loupePlacement(current, view, image), image, x, y);
    // Both sides name pixel centres, which keeps the pixel under the pointer in place unless
    // clamping or centring moves it.
    const LoupeZoom zoom{true, (pixel.x + 0.5) / image.width, (pixel.y + 0.5) / image.height,
                         x + 0.5, y + 0.5};
    return normalizedZoom(zoom, view, image);
}

LoupeZoom toggleZoomAt(const LoupeZoom& current, LoupeSize view, LoupeSize image, int32_t x,
                       int32_t y) {
    if (!current.oneToOne) return zoomInAt(current, view, image, x, y);
    // Only the flag changes; the point and view position of the 1:1 zoom are kept.
    LoupeZoom fitted = current;
    fitted.oneToOne = false;
    return fitted;
}

LoupeZoom panned(const LoupeZoom& zoom, LoupeSize view, LoupeSize image, int32_t dx, int32_t dy) {
    if (!zoom.oneToOne) return zoom;
    // Normalized before the step so that it starts from the drawn position, and again after it so
    // that a drag past the edge is not saved up: dragging back moves the picture at once.
    LoupeZoom moved = normalizedZoom(zoom, view, image);
    moved.viewX += dx;
    moved.viewY += dy;
    return normalizedZoom(moved, view, image);
}

LoupeRect visibleWindow(const LoupePlacement& placement, LoupeSize view, LoupeSize image,
                        int32_t margin) {
    if (placement.width <= 0 || placement.height <= 0) return {};
    // An exact comparison works because 1.0 is assigned as such or chosen by the min. A small
    // picture fitted at 1.0 takes the 1:1 path too.
    if (placement.scale != 1.0) return LoupeRect{0, 0, image.width, image.height};
    // View position minus placement gives the picture's pixel: with left -180, a view of 100 and a
    // margin of 20, columns 160 to 300 are returned.
    const int64_t x0 = std::max<int64_t>(0, int64_t(-placement.left) - margin);
    const int64_t y0 = std::max<int64_t>(0, int64_t(-placement.top) - margin);
    const int64_t x1 =
        std::min<int64_t>(image.width, int64_t(view.width) - placement.left + margin);
    const int64_t y1 =
        std::min<int64_t>(image.height, int64_t(view.height) - placement.top + margin);
    if (x1 <= x0 || y1 <= y0) return {};
    return LoupeRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

std::vector<LoupeRect> compareCells(int32_t count, LoupeSize view, int32_t gap) {
    count = std::clamp(count, 1, 4);
    // Three pictures use the 2 x 2 layout with the last place left empty.
    const int32_t columns = count == 1 ? 1 : 2;
    const int32_t rows = count <= 2 ? 1 : 2;
    const int32_t cellWidth = std::max(0, (view.width - gap * (columns - 1)) / columns);
    const int32_t cellHeight = std::max(0, (view.height - gap * (rows - 1)) / rows);
    std::vector<LoupeRect> cells;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t column = i % columns, row = i / columns;
        const int32_t x = column * (cellWidth + gap), y = row * (cellHeight + gap);
        // The last column and row take what the division leaves over: a width of 101 with a gap of
        // 4 gives cells of 48 and 49.
        const int32_t width = column == columns - 1 ? std::max(0, view.width - x) : cellWidth;
        const int32_t height = row == rows - 1 ? std::max(0, view.height - y) : cellHeight;
        cells.push_back(LoupeRect{x, y, width, height});
    }
    return cells;
}

int32_t compareCellAt(const std::vector<LoupeRect>& cells, int32_t x, int32_t y) {
    for (size_t i = 0; i < cells.size(); ++i) {
        const LoupeRect& c = cells[i];
        // The gaps belong to no cell and give -1.
        if (x >= c.x && x - c.x < c.width && y >= c.y && y - c.y < c.height) return int32_t(i);
    }
    return -1;
}

}  // namespace vistrel

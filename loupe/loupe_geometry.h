#pragma once

#include <cstdint>
#include <vector>

namespace vistrel {

// The loupe's arithmetic, in device pixels: where an upright picture lies in a view at "fit" and
// at 1:1, which image pixel is under a device pixel, zooming at a point, panning, and the same
// point kept across pictures of other sizes. No Qt: the widget hands it sizes and points.

struct LoupeSize {
    int32_t width = 0;
    int32_t height = 0;
    auto operator<=>(const LoupeSize&) const = default;
};

struct LoupeRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    auto operator<=>(const LoupeRect&) const = default;
};

// What is shown, independent of the picture: fitted, or 1:1 with the point of the picture at the
// fraction (relX, relY) of its width and height lying at the view point (viewX, viewY). Fractions
// rather than pixels, so the next picture of a burst, larger or turned, shows the same place.
struct LoupeZoom {
    bool oneToOne = false;
    double relX = 0.5;  // 0 left edge, 1 right edge of the upright picture
    double relY = 0.5;
    double viewX = 0;  // device pixels from the view's top-left corner
    double viewY = 0;
    bool operator==(const LoupeZoom&) const = default;
};

// Where the picture is drawn: its top-left corner in the view (negative when it starts outside)
// and its drawn size; scale is drawn size / image size (exactly 1 at 1:1).
struct LoupePlacement {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    double scale = 1;
    bool operator==(const LoupePlacement&) const = default;
};

// Fitted: the picture scaled to the view (never enlarged past 1:1), centred, letterboxed.
// 1:1: one image pixel per device pixel, placed by the zoom's point; a side larger than the view
// never shows background beyond its edge, a side smaller is centred.
LoupePlacement loupePlacement(const LoupeZoom& zoom, LoupeSize view, LoupeSize image);

// The image pixel drawn at device pixel (x, y), its coordinates clamped into the picture; a point
// on the letterbox gives the nearest edge pixel.
struct LoupePixel {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const LoupePixel&) const = default;
};
LoupePixel imagePixelAt(const LoupePlacement& placement, LoupeSize image, int32_t x, int32_t y);

// Re-expressed by the placement it gives, so that further pans start from what is shown: the
// view point then lies on the picture's own point again after the edges clamped it.
LoupeZoom normalizedZoom(const LoupeZoom& zoom, LoupeSize view, LoupeSize image);

// 1:1 with the image pixel under device pixel (x, y) kept there (as far as the edges allow).
LoupeZoom zoomInAt(const LoupeZoom& current, LoupeSize view, LoupeSize image, int32_t x, int32_t y);
// Toggles between fitted and 1:1 at (x, y); fitted keeps the point for the next 1:1.
LoupeZoom toggleZoomAt(const LoupeZoom& current, LoupeSize view, LoupeSize image, int32_t x,
                       int32_t y);
// Moves the picture by (dx, dy) device pixels at 1:1 (fitted ignores it), clamped at the edges.
LoupeZoom panned(const LoupeZoom& zoom, LoupeSize view, LoupeSize image, int32_t dx, int32_t dy);

// The part of the picture a 1:1 view shows, grown by margin pixels on each side and clipped to
// the picture: what a partial decode must deliver. Empty when nothing of it is visible.
LoupeRect visibleWindow(const LoupePlacement& placement, LoupeSize view, LoupeSize image,
                        int32_t margin);

// Compare: count (2 to 4) cells in a view, 2 side by side, 3 and 4 as 2 x 2 (the fourth cell of
// 3 stays empty), gap pixels between them. Cells fill the view; the last column and row take the
// odd pixels.
std::vector<LoupeRect> compareCells(int32_t count, LoupeSize view, int32_t gap);
// The cell under (x, y), or -1 for a gap or outside.
int32_t compareCellAt(const std::vector<LoupeRect>& cells, int32_t x, int32_t y);

}  // namespace vistrel

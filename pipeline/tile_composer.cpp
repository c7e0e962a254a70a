/*
 * Turns decoded pixels into a tile along one of two paths. The 1:1 modes first become a TilePlan,
 * computed from sizes alone, which planSources reads to name the image pixels needed and drawPlan
 * reads to draw them; both clip through clipCopy, so they agree on the rectangles. The thumbnail
 * modes scale into the tile block itself and, where the picture does not fill it, spread the rows
 * and add bars. The two composeTile functions choose the path and report the mode drawn. Nothing
 * is kept between calls.
 */
#include "pipeline/tile_composer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "pipeline/scale_image.h"
#include "pipeline/view_mode.h"

namespace vistrel {

using enum ViewMode;

namespace {

// One step of a crop walk: a tile width to the right, wrapping to the next row of windows at the
// right edge and to the top left corner at the bottom edge. 64 bits so that x + stepX cannot
// overflow for very wide images.
void walk(int64_t& x, int64_t& y, int64_t stepX, int64_t stepY, int64_t width, int64_t height,
          int32_t steps) {
    for (int32_t i = 0; i < steps; ++i) {
        // The start may be negative when the image is smaller than the tile. With width and height
        // 100 and steps of 256, a start at -78, -78 goes to 178, which is past both edges, so one
        // step lands on 0, 0.
        x += stepX;
        if (x >= width) {
            x = 0;
            y += stepY;
        }
        if (y >= height) {
            x = 0;
            y = 0;
        }
    }
}

}  // namespace

void fillRect(uint8_t* tile, int32_t tw, int32_t th, int32_t x, int32_t y, int32_t w, int32_t h,
              uint32_t value) {
    // The edges are computed in 64 bits so that x + w and y + h cannot overflow before they are
    // limited to the tile.
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + w, tw);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + h, th);
    // Empty, negative or wholly outside rectangles end here; drawThumbnail relies on this for bars
    // of no width or height.
    if (left >= right || top >= bottom) return;
    uint8_t bytes[4];
    // The value is copied as it lies in memory, so its bytes become the pixel's four bytes in that
    // order, with no alignment asked of the tile.
    std::memcpy(bytes, &value, 4);
    for (int64_t row = top; row < bottom; ++row) {
        uint8_t* p = tile + (row * tw + left) * 4;
        for (int64_t i = left; i < right; ++i, p += 4) std::memcpy(p, bytes, 4);
    }
}

namespace {

// A copy clipped to both pictures: destination corner, source corner and size.
struct ClippedCopy {
    // 64 bits wide, so that row offsets built from these fields are multiplied in 64 bits.
    int64_t dx, dy, sx, sy, w, h;
};

// The part of the w x h rectangle that lies inside both pictures; none when it is empty.
std::optional<ClippedCopy> clipCopy(int32_t dw, int32_t dh, int32_t sw, int32_t sh, int32_t dx,
                                    int32_t dy, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    int64_t x0 = dx, y0 = dy, x1 = sx, y1 = sy, width = w, height = h;
    // Clip the left and top edges against both pictures, moving both corners together.
    const int64_t shiftX = std::max<int64_t>({0, -x0, -x1});
    const int64_t shiftY = std::max<int64_t>({0, -y0, -y1});
    x0 += shiftX, x1 += shiftX, width -= shiftX;
    y0 += shiftY, y1 += shiftY, height -= shiftY;
    // Both corners are now at or past 0, and the size is cut to the room left in each picture. A
    // 100-pixel-wide image centred in a 256-pixel tile has dx = 0, sx = -78, w = 256: the shift of
    // 78 gives x0 = 78, x1 = 0 and width 178, which the image then cuts to 100.
    width = std::min<int64_t>({width, dw - x0, sw - x1});
    height = std::min<int64_t>({height, dh - y0, sh - y1});
    // A corner beyond the right or bottom edge makes the size negative, so the test is not for 0
    // alone.
    if (width <= 0 || height <= 0) return std::nullopt;
    return ClippedCopy{x0, y0, x1, y1, width, height};
}

}  // namespace

void copyRect(uint8_t* destination, int32_t dw, int32_t dh, const uint8_t* source, int32_t sw,
              int32_t sh, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    const std::optional<ClippedCopy> c = clipCopy(dw, dh, sw, sh, dx, dy, sx, sy, w, h);
    if (!c) return;
    // Rows are copied with memcpy, so the two pictures must not share memory.
    for (int64_t row = 0; row < c->h; ++row) {
        std::memcpy(destination + ((c->dy + row) * dw + c->dx) * 4,
                    source + ((c->sy + row) * int64_t(sw) + c->sx) * 4, size_t(c->w) * 4);
    }
}

TilePlan planCenterCrop(int32_t tw, int32_t th, int32_t W, int32_t H, int32_t cropStep) {
    // Negative for an image smaller than the tile, which clipCopy later turns into a margin.
    // Division truncates toward zero: (99 - 256) / 2 is -78, not -79.
    int64_t x = (W - tw) / 2, y = (H - th) / 2;
    walk(x, y, tw, th, W, H, cropStep);
    // The fill comes first because the copy may cover just a part of the tile. The walk leaves x
    // below W and y below H, so the casts lose nothing.
    return TilePlan{CenterCrop,
                    {TileStep{true, 0, 0, 0, 0, tw, th},
                     TileStep{false, 0, 0, int32_t(x), int32_t(y), tw, th}}};
}

TilePlan planCenterCorners(int32_t tw, int32_t th, int32_t W, int32_t H, float cornerFraction,
                           int32_t cropStep) {
    if (W <= tw || H <= th) return planCenterCrop(tw, th, W, H, 0);
    // Single precision throughout: the exact wrap at 1.0 depends on it.
    const float f = std::fmod(float(cropStep) / 10.0f + cornerFraction, 1.0f);
    // Rounded up so that two halves cover an odd tile: for tw = 255, hw is 128 and the right
    // window starts at 127, overlapping the left one by a column instead of leaving a gap.
    const int32_t hw = (tw + 1) / 2, hh = (th + 1) / 2;
    // The centre window's corner is also the limit of the inward move: at f = 1 the four corner
    // windows would all show the centre.
    const int32_t cx = (W - hw) / 2, cy = (H - hh) / 2;
    // With W = 1256, hw = 128 and f = 0.5, cx is 564 and ox is 282; the right-hand windows then
    // start at 1256 - 282 - 128 = 846, as far from their edge.
    const int32_t ox = int32_t(float(cx) * f), oy = int32_t(float(cy) * f);
    int64_t x = cx, y = cy;
    walk(x, y, hw, hh, W, H, cropStep);
    // Order matters: the corners cover the tile, then the centre is cleared and drawn over them. A
    // walked centre window can stick out past the image and be clipped; without the fill, the
    // corners would show through there.
    return TilePlan{CenterCorners,
                    {TileStep{false, 0, 0, ox, oy, hw, hh},
                     TileStep{false, tw - hw, 0, W - ox - hw, oy, hw, hh},
                     TileStep{false, 0, th - hh, ox, H - oy - hh, hw, hh},
                     TileStep{false, tw - hw, th - hh, W - ox - hw, H - oy - hh, hw, hh},
                     TileStep{true, hw / 2, hh / 2, 0, 0, hw, hh},
                     TileStep{false, hw / 2, hh / 2, int32_t(x), int32_t(y), hw, hh}}};
}

TilePlan planOneToOne(ViewMode viewMode, int32_t tw, int32_t th, int32_t W, int32_t H,
                      int32_t cornerOffset, int32_t cropStep) {
    if (viewMode == CenterCorners) {
        return planCenterCorners(tw, th, W, H, float(cornerOffset) / 10.0f, cropStep);
    }
    return planCenterCrop(tw, th, W, H, cropStep);
}

std::vector<PixelRect> planSources(const TilePlan& plan, int32_t tw, int32_t th, int32_t W,
                                   int32_t H) {
    std::vector<PixelRect> rects;
    for (const TileStep& s : plan.steps) {
        if (s.fill) continue;
        // Must clip exactly as drawPlan does, or drawPlan could ask the source for pixels that
        // were not listed here.
        if (const auto c = clipCopy(tw, th, W, H, s.dx, s.dy, s.sx, s.sy, s.w, s.h)) {
            rects.push_back(
                PixelRect{int32_t(c->sx), int32_t(c->sy), int32_t(c->w), int32_t(c->h)});
        }
    }
    return rects;
}

void drawPlan(uint8_t* tile, int32_t tw, int32_t th, const TilePlan& plan,
              const ImageBands& source) {
    for (const TileStep& s : plan.steps) {
        if (s.fill) {
            fillRect(tile, tw, th, s.dx, s.dy, s.w, s.h, tileBackground);
            continue;
        }
        const auto c =
            clipCopy(tw, th, source.width, source.height, s.dx, s.dy, s.sx, s.sy, s.w, s.h);
        if (!c) continue;
        for (int64_t row = 0; row < c->h; ++row) {
            // The source address is looked up anew for each row, so rows need not follow one
            // another in memory.
            std::memcpy(tile + ((c->dy + row) * tw + c->dx) * 4,
                        source.at(int32_t(c->sx), int32_t(c->sy + row)), size_t(c->w) * 4);
        }
    }
}

void composeCenterCrop(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                       int32_t cropStep) {
    drawPlan(tile, tw, th, planCenterCrop(tw, th, image.width, image.height, cropStep),
             ImageBands::whole(image));
}

ViewMode composeCenterCorners(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                              float cornerFraction, int32_t cropStep) {
    const TilePlan plan =
        planCenterCorners(tw, th, image.width, image.height, cornerFraction, cropStep);
    drawPlan(tile, tw, th, plan, ImageBands::whole(image));
    // Not a fixed CenterCorners: the plan falls back to CenterCrop for small images.
    return plan.mode;
}

PixelRect thumbnailPlacement(int32_t tw, int32_t th, int32_t W, int32_t H) {
    // Rounded to nearest, halves up.
    const int64_t w1 = (int64_t(W) * th + H / 2) / H;
    // The full tile height is tried first, and the full width is used if that comes out too wide.
    // 1000 x 500 in 200 x 200 gives w1 = 400, so w = 200, h = 100 and the corner is 0, 50. W and H
    // must not be 0. A very flat picture can get height 0, as 10000 x 10 does in the same tile.
    const int64_t h1 = (int64_t(H) * tw + W / 2) / W;
    const int32_t w = w1 > tw ? tw : int32_t(w1);
    const int32_t h = w1 > tw ? int32_t(h1) : th;
    return PixelRect{(tw - w) / 2, (th - h) / 2, w, h};
}

namespace {

// Mode 2 with the placement of a W x H image; `scale` draws the image into a packed w x h block.
template <typename Scale>
void drawThumbnail(uint8_t* tile, int32_t tw, int32_t th, int32_t W, int32_t H, Scale scale) {
    const PixelRect p = thumbnailPlacement(tw, th, W, H);
    const int32_t x0 = p.x, y0 = p.y, w = p.width, h = p.height;
    // The packed block fits at the start of the tile because w and h never exceed tw and th.
    scale(tile, w, h);
    // Spread the packed w-pixel rows to their places in tw-pixel rows, last row first: each
    // destination lies at or after its source, so no row is overwritten before it has moved.
    for (int64_t row = int64_t(h) - 1; row >= 0 && w > 0; --row) {
        // A row's old and new places can overlap, hence memmove: with tw = 200 and w = 100, row 0
        // moves from pixel 0 to pixel 50.
        std::memmove(tile + ((y0 + row) * tw + x0) * 4, tile + row * w * 4, size_t(w) * 4);
    }
    // The bars come last, since they also wipe what the packed rows left behind. The placement
    // fills the tile in at least one direction, so at least one pair of bars is empty.
    fillRect(tile, tw, th, 0, 0, x0, th, tileBackground);
    fillRect(tile, tw, th, x0 + w, 0, tw - x0 - w, th, tileBackground);
    fillRect(tile, tw, th, 0, 0, tw, y0, tileBackground);
    fillRect(tile, tw, th, 0, y0 + h, tw, th - y0 - h, tileBackground);
}

}  // namespace

void composeFullThumbnail(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image) {
    drawThumbnail(tile, tw, th, image.width, image.height,
                  [&](uint8_t* out, int32_t w, int32_t h) { scaleImage(out, w, h, image); });
}

PixelRect aspectWindow(int32_t W, int32_t H, float aspect) {
    const float r = float(W) / float(H);
    if (r > aspect) {
        // 1000 x 500 at aspect 1 gives W2 = 500 at x = 250. The upper limit keeps single-precision
        // rounding from making the window wider than the image.
        const int32_t W2 = std::clamp(int32_t(float(H) * aspect), 1, W);
        return PixelRect{(W - W2) / 2, 0, W2, H};
    }
    const int32_t H2 = std::clamp(int32_t(float(W) / aspect), 1, H);
    return PixelRect{0, (H - H2) / 2, W, H2};
}

ThumbnailDrawing thumbnailDrawing(ViewMode viewMode, int32_t tw, int32_t th, int32_t W, int32_t H) {
    if (viewMode == FitWindow) {
        return {aspectWindow(W, H, float(tw) / float(th)), PixelRect{0, 0, tw, th}};
    }
    return {PixelRect{0, 0, W, H}, thumbnailPlacement(tw, th, W, H)};
}

void cropToAspect(DecodedImage& image, float aspect) {
    const int32_t W = image.width;
    const PixelRect window = aspectWindow(W, image.height, aspect);
    // First row first: every row moves toward the start of the block, never past a row not yet
    // moved.
    for (int64_t row = 0; row < window.height; ++row) {
        // With W = 1000 and a 500-pixel window at x = 250, row 1 moves from pixel 1250 to pixel
        // 500. Places can overlap, so memmove is needed.
        std::memmove(image.pixels + row * window.width * 4,
                     image.pixels + ((window.y + row) * int64_t(W) + window.x) * 4,
                     size_t(window.width) * 4);
    }
    image.width = window.width;
    image.height = window.height;
}

ViewMode composeTile(uint8_t* tile, int32_t tw, int32_t th, DecodedImage& image, ViewMode viewMode,
                     int32_t cornerOffset, int32_t cropStep) {
    switch (viewMode) {
        case CenterCrop:
            composeCenterCrop(tile, tw, th, image, cropStep);
            return CenterCrop;
        case CenterCorners:
            return composeCenterCorners(tile, tw, th, image, float(cornerOffset) / 10.0f, cropStep);
        case FitWindow:
            cropToAspect(image, float(tw) / float(th));
            scaleImage(tile, tw, th, image);
            return FitWindow;
        case FullThumbnail:
        default:
            composeFullThumbnail(tile, tw, th, image);
            return FullThumbnail;
    }
}

ViewMode composeTile(uint8_t* tile, int32_t tw, int32_t th, TileImage& source, ViewMode viewMode,
                     int32_t cornerOffset, int32_t cropStep) {
    // The plan uses the full image's size because its source coordinates are full-resolution ones,
    // even though just some bands are held.
    if (source.windows) {
        const TilePlan plan =
            planOneToOne(viewMode, tw, th, source.width, source.height, cornerOffset, cropStep);
        drawPlan(tile, tw, th, plan, source.windows->bands);
        return plan.mode;
    }
    if (source.reduction == 1) {
        return composeTile(tile, tw, th, source.image, viewMode, cornerOffset, cropStep);
    }
    // Reduced pixel i covers full-resolution pixels i * r - shift to (i + 1) * r - shift.
    const float r = float(source.reduction);
    // A mirrored image 1001 wide at r = 8 has 126 columns covering 1008 pixels, so shiftX is 7:
    // the picture runs from 7 / 8 = 0.875 to (1001 + 7) / 8 = 126 in reduced columns.
    const int64_t sx = source.shiftX, sy = source.shiftY;
    if (viewMode == FitWindow) {
        // The window is found at full resolution and then divided by r, so its edges may fall
        // inside a reduced pixel; unlike the unreduced path, the image is not cropped.
        const PixelRect w = aspectWindow(source.width, source.height, float(tw) / float(th));
        scaleRegion(tile, tw, th, source.image, float(w.x + sx) / r, float(w.y + sy) / r,
                    float(w.x + w.width + sx) / r, float(w.y + w.height + sy) / r);
        return FitWindow;
    }
    // Placement takes the full-resolution size, because the rounded-up reduced size has a slightly
    // different aspect ratio.
    drawThumbnail(tile, tw, th, source.width, source.height,
                  [&](uint8_t* out, int32_t w, int32_t h) {
                      scaleRegion(out, w, h, source.image, float(sx) / r, float(sy) / r,
                                  float(source.width + sx) / r, float(source.height + sy) / r);
                  });
    return FullThumbnail;
}

void swapRedBlue(uint8_t* pixels, int64_t count) {
    for (int64_t i = 0; i < count; ++i, pixels += 4) std::swap(pixels[0], pixels[2]);
}

}  // namespace vistrel

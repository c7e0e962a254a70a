#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/decoded_image.h"
#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// Tile composition. A tile is tw x th packed 4-byte pixels. While composing, pixels keep the
// image's byte order R, G, B, A; the caller swaps R and B afterwards. All geometry follows the
// system's integer rules: divisions truncate toward zero, the fractional steps are single
// precision.

// Fills the w x h rectangle at (x, y), clipped to the tile, with one 32-bit pixel value.
void fillRect(uint8_t* tile, int32_t tw, int32_t th, int32_t x, int32_t y, int32_t w, int32_t h,
              uint32_t value);

// Copies the part of the w x h rectangle (destination corner dx, dy; source corner sx, sy) that
// lies inside both pictures, pixel for pixel; nothing else in the destination changes.
void copyRect(uint8_t* destination, int32_t dw, int32_t dh, const uint8_t* source, int32_t sw,
              int32_t sh, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w, int32_t h);

// The 1:1 modes as a list of steps: a background fill of a tile rectangle, or a copy from the
// image (clipped as copyRect clips). Steps run in order, later ones overwriting earlier ones.
struct TileStep {
    bool fill = false;
    int32_t dx = 0, dy = 0, sx = 0, sy = 0, w = 0, h = 0;
};
struct TilePlan {
    ViewMode mode = ViewMode::CenterCrop;  // the mode drawn
    std::vector<TileStep> steps;
};

TilePlan planCenterCrop(int32_t tw, int32_t th, int32_t W, int32_t H, int32_t cropStep);
TilePlan planCenterCorners(int32_t tw, int32_t th, int32_t W, int32_t H, float cornerFraction,
                           int32_t cropStep);
// Mode 0 or 1 with the item's corner offset (in tenths) and steps.
TilePlan planOneToOne(ViewMode viewMode, int32_t tw, int32_t th, int32_t W, int32_t H,
                      int32_t cornerOffset, int32_t cropStep);
// The image pixels that the plan's copies read: one rectangle per copy that reads any.
std::vector<PixelRect> planSources(const TilePlan& plan, int32_t tw, int32_t th, int32_t W,
                                   int32_t H);
// Runs the plan; the source must hold every pixel that planSources names.
void drawPlan(uint8_t* tile, int32_t tw, int32_t th, const TilePlan& plan,
              const ImageBands& source);

// Mode 2's placement: the scaled image's size and its corner in the tile.
PixelRect thumbnailPlacement(int32_t tw, int32_t th, int32_t W, int32_t H);
// Mode 3's window: the centred part of a W x H image with the given width / height ratio.
PixelRect aspectWindow(int32_t W, int32_t H, float aspect);
// What a thumbnail mode (2, or 3 for "Fit window") shows of a W x H image: the part of the image
// and the size that part is drawn at in a tw x th tile.
struct ThumbnailDrawing {
    PixelRect part;
    PixelRect drawn;
};
ThumbnailDrawing thumbnailDrawing(ViewMode viewMode, int32_t tw, int32_t th, int32_t W, int32_t H);

// Mode 0: the image at 1:1, centred, its window walked cropStep tile-sized steps.
void composeCenterCrop(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                       int32_t cropStep);

// Mode 1: the four corners (moved inward by the fraction plus cropStep tenths, wrapping at 1) and
// a half-size centre window walked cropStep steps. Returns the mode drawn: 0 when the image is
// not larger than the tile in both directions (then it is mode 0 without steps), else 1.
ViewMode composeCenterCorners(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                              float cornerFraction, int32_t cropStep);

// Mode 2: the whole image scaled to fit, centred on background bars. The tile block is the work
// area: no second buffer.
void composeFullThumbnail(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image);

// Crops the image in place to its centred window of the given width / height ratio. A window that
// would be 0 pixels wide or high keeps 1 pixel, so the image never becomes empty.
void cropToAspect(DecodedImage& image, float aspect);

// Composes the tile for a view mode and returns the mode actually drawn. "Fit window" crops the
// image in place. A mode outside 0..3 is drawn as "Full thumbnail" and reported as such.
ViewMode composeTile(uint8_t* tile, int32_t tw, int32_t th, DecodedImage& image, ViewMode viewMode,
                     int32_t cornerOffset, int32_t cropStep);

// The same for the pixels a decode made for the tile: bands are drawn by the 1:1 plan, a reduced
// image is filtered with the geometry of the image at full resolution.
ViewMode composeTile(uint8_t* tile, int32_t tw, int32_t th, TileImage& source, ViewMode viewMode,
                     int32_t cornerOffset, int32_t cropStep);

// R, G, B, A to B, G, R, A (and back) for every pixel.
void swapRedBlue(uint8_t* pixels, int64_t count);

}  // namespace vistrel

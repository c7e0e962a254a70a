/*
 * Makes a stored picture upright, either whole or only in the rectangles a tile copies. Quarter
 * turns and window copies rest on one linear mapping from upright to stored coordinates, whose
 * coefficients become signed pixel steps for a single copy loop; mirrors and half turns of a whole
 * picture are instead done by swapping pixels in place. uprightTileImage chooses between these
 * paths by view mode and carries the damaged flag along. Pixels are 4 bytes throughout, and a
 * failure below it comes back as none, which it turns into error text.
 */
#include "pipeline/orientation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pipeline/tile_composer.h"
#include "pipeline/view_mode.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

using enum ViewMode;

namespace {

// The stored pixel behind upright (u, v): x = x0 + xu u + xv v, y = y0 + yu u + yv v.
struct Mapping {
    // One of xu and xv is zero and the other 1 or -1, likewise yu and yv: a step in the upright
    // picture moves along exactly one stored axis.
    int64_t x0, xu, xv, y0, yu, yv;

    int64_t x(int64_t u, int64_t v) const { return x0 + xu * u + xv * v; }
    int64_t y(int64_t u, int64_t v) const { return y0 + yu * u + yv * v; }
};

// W and H are the stored sides, not the upright ones. With orientation 6 and a stored 4 x 3
// picture, x = v and y = 2 - u: upright (0, 0) comes from stored (0, 2), the bottom left corner,
// and the upright picture is 3 wide and 4 high.
Mapping mappingFor(int32_t orientation, int64_t W, int64_t H) {
    switch (orientation) {
        case 2:
            return {W - 1, -1, 0, 0, 0, 1};
        case 3:
            return {W - 1, -1, 0, H - 1, 0, -1};
        case 4:
            return {0, 1, 0, H - 1, 0, -1};
        case 5:
            return {0, 0, 1, 0, 1, 0};
        case 6:
            return {0, 0, 1, H - 1, -1, 0};
        case 7:
            return {W - 1, 0, -1, H - 1, -1, 0};
        case 8:
            return {W - 1, 0, -1, 0, 1, 0};
        default:
            return {0, 1, 0, 0, 0, 1};
    }
}

// Copies an upright w x h rectangle into rows of toStride pixels. `from` is the stored pixel
// behind its top left corner; a step right in the rectangle is stepU pixels in the stored picture,
// a step down stepV. Squares of 64 keep the reads of a quarter turn within the cache.
void copyTurned(uint8_t* to, int64_t toStride, const uint8_t* from, int64_t stepU, int64_t stepV,
                int32_t w, int32_t h) {
    constexpr int32_t square = 64;
    for (int32_t v0 = 0; v0 < h; v0 += square) {
        const int32_t v1 = std::min(h, v0 + square);
        for (int32_t u0 = 0; u0 < w; u0 += square) {
            const int32_t u1 = std::min(w, u0 + square);
            for (int32_t v = v0; v < v1; ++v) {
                uint8_t* out = to + (v * toStride + u0) * 4;
                // Counted in pixels from the corner and negative where a step runs backwards, so
                // `from` must point at the corner's own pixel and not at the start of the block.
                int64_t at = v * stepV + u0 * stepU;
                for (int32_t u = u0; u < u1; ++u, out += 4, at += stepU) {
                    std::memcpy(out, from + at * 4, 4);
                }
            }
        }
    }
}

void swapPixels(uint8_t* a, uint8_t* b) {
    uint8_t t[4];
    std::memcpy(t, a, 4);
    std::memcpy(a, b, 4);
    std::memcpy(b, t, 4);
}

void reversePixels(uint8_t* first, int64_t count) {
    // An odd count leaves the middle pixel where it is, and a count of 0 or 1 swaps nothing.
    for (int64_t i = 0, j = count - 1; i < j; ++i, --j) swapPixels(first + i * 4, first + j * 4);
}

// The rows the rectangles cover, overlapping and touching runs merged.
std::vector<RowSpan> rowSpans(const std::vector<PixelRect>& rects) {
    // Merging gives every rectangle one band that holds all its rows, which bandHolding relies on,
    // and stores shared rows once.
    std::vector<RowSpan> spans;
    for (const PixelRect& r : rects) spans.push_back(RowSpan{r.y, r.y + r.height});
    return mergedRowSpans(std::move(spans));
}

// The band that holds the whole rectangle, or null.
const ImageBands::Band* bandHolding(const ImageBands& bands, const PixelRect& r) {
    if (r.x < bands.left || int64_t(r.x) + r.width > int64_t(bands.left) + bands.columns) {
        return nullptr;
    }
    for (const ImageBands::Band& band : bands.bands) {
        // A rectangle spread over two bands counts as not held: the copy walks from one base
        // pointer with one stride and cannot cross from band to band.
        if (r.y >= band.top && int64_t(r.y) + r.height <= int64_t(band.top) + band.rows) {
            return &band;
        }
    }
    return nullptr;
}

}  // namespace

int32_t validOrientation(int64_t tag) {
    // The range is checked before narrowing, so a tag such as 4294967302 gives 1 and does not wrap
    // to 6.
    return tag >= 1 && tag <= 8 ? int32_t(tag) : 1;
}

bool turnsSides(int32_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

bool mirrorsUprightX(int32_t orientation) {
    // Only the signs of the steps matter here and they do not depend on the size, so 1 x 1 will
    // do.
    const Mapping m = mappingFor(orientation, 1, 1);
    return m.xu < 0 || m.yu < 0;
}

bool mirrorsUprightY(int32_t orientation) {
    const Mapping m = mappingFor(orientation, 1, 1);
    return m.xv < 0 || m.yv < 0;
}

PixelRect storedRect(int32_t orientation, int32_t storedWidth, int32_t storedHeight,
                     const PixelRect& upright) {
    const Mapping m = mappingFor(orientation, storedWidth, storedHeight);
    // The last pixel inside, not one past it. Two opposite corners are enough because the turned
    // rectangle stays parallel to the axes; min and max then put them in order. With orientation 6
    // on a stored 4 x 3 picture, upright x 0, y 0, 1 x 2 gives stored x 0, y 2, 2 x 1.
    const int64_t u1 = int64_t(upright.x) + upright.width - 1;
    const int64_t v1 = int64_t(upright.y) + upright.height - 1;
    const int64_t xa = m.x(upright.x, upright.y), xb = m.x(u1, v1);
    const int64_t ya = m.y(upright.x, upright.y), yb = m.y(u1, v1);
    return PixelRect{int32_t(std::min(xa, xb)), int32_t(std::min(ya, yb)),
                     int32_t(std::max(xa, xb) - std::min(xa, xb) + 1),
                     int32_t(std::max(ya, yb) - std::min(ya, yb) + 1)};
}

std::optional<DecodedImage> uprightImage(DecodedImage stored, int32_t orientation) {
    const int64_t W = stored.width, H = stored.height;
    uint8_t* pixels = stored.pixels;
    switch (orientation) {
        case 2:
            for (int64_t y = 0; y < H; ++y) reversePixels(pixels + y * W * 4, W);
            return stored;
        case 3:
            // Reversing the whole run of pixels flips rows and columns at once; this needs rows
            // that follow each other without padding.
            reversePixels(pixels, W * H);
            return stored;
        case 4:
            // Stops at half the height: each swap settles two rows, and the middle row of an odd
            // height stays.
            for (int64_t y = 0; y < H / 2; ++y) {
                std::swap_ranges(pixels + y * W * 4, pixels + (y + 1) * W * 4,
                                 pixels + (H - 1 - y) * W * 4);
            }
            return stored;
        case 5:
        case 6:
        case 7:
        case 8: {
            // The sides change places. Both blocks are held until the return.
            DecodedImage upright = DecodedImage::withCachedBlock(stored.height, stored.width);
            if (!upright.pixels) return std::nullopt;
            upright.damaged = stored.damaged;
            const Mapping m = mappingFor(orientation, W, H);
            // The mapping flattened to offsets in the stored block. For orientation 6 and a stored
            // 4 x 3 picture the start is pixel 8, a step right is -4 and a step down 1, so the
            // first upright row reads pixels 8, 4, 0.
            copyTurned(upright.pixels, H, pixels + (m.y(0, 0) * W + m.x(0, 0)) * 4, m.xu + m.yu * W,
                       m.xv + m.yv * W, upright.width, upright.height);
            return upright;
        }
        default:
            return stored;
    }
}

std::optional<PartialImage> uprightWindows(const ImageBands& stored, int32_t orientation,
                                           const std::vector<PixelRect>& rects,
                                           uint64_t heldBytes) {
    const bool turned = turnsSides(orientation);
    PartialImage result;
    ImageBands& bands = result.bands;
    bands.width = turned ? stored.height : stored.width;
    bands.height = turned ? stored.width : stored.height;
    // No rectangles: the result has the picture's size but no block and no bands.
    if (rects.empty()) return result;
    // All bands share one column range, from the leftmost to the rightmost edge of the rectangles,
    // even where a gap lies between them.
    int32_t left = rects.front().x;
    int64_t right = 0;
    for (const PixelRect& r : rects) {
        left = std::min(left, r.x);
        right = std::max(right, int64_t(r.x) + r.width);
    }
    const std::vector<RowSpan> spans = rowSpans(rects);
    int64_t rows = 0;
    for (const RowSpan s : spans) rows += s.bottom - s.top;
    const uint64_t rowBytes = uint64_t(right - left) * 4;
    // Only the rectangles are written, and only they are read (drawPlan copies nothing else): the
    // rest of the block is never touched.
    const uint64_t bytes = uint64_t(rows) * rowBytes;
    // Checked before the block is taken, with the caller's memory included, as both exist during
    // the copy.
    if (!fitsPixelBudget(heldBytes + bytes)) return std::nullopt;
    result.block = takeCachedPixelBlock(bytes);
    if (!result.block) return std::nullopt;
    bands.left = left;
    bands.columns = int32_t(right - left);
    std::vector<uint8_t*> starts;  // of the bands, writable
    uint8_t* next = result.block.get();
    for (const RowSpan s : spans) {
        bands.bands.push_back(ImageBands::Band{s.top, s.bottom - s.top, next});
        starts.push_back(next);
        next += uint64_t(s.bottom - s.top) * rowBytes;
    }

    const Mapping m = mappingFor(orientation, stored.width, stored.height);
    for (const PixelRect& r : rects) {
        // The source is looked up by the stored rectangle, the target by the upright one.
        const ImageBands::Band* from =
            bandHolding(stored, storedRect(orientation, stored.width, stored.height, r));
        const ImageBands::Band* to = bandHolding(bands, r);
        if (!from || !to) {
            errno = EINVAL;  // the stored bands miss pixels they were promised to hold
            return std::nullopt;
        }
        const int64_t x = m.x(r.x, r.y), y = m.y(r.x, r.y);
        // Offsets are relative to the band's top and the first column held, and a row is
        // stored.columns long, which may be less than the picture's width.
        const uint8_t* first =
            from->pixels + ((y - from->top) * stored.columns + (x - stored.left)) * 4;
        // starts runs parallel to bands.bands, so the band's index finds its writable pointer.
        uint8_t* out = starts[size_t(to - bands.bands.data())] +
                       ((int64_t(r.y) - to->top) * bands.columns + (r.x - left)) * 4;
        copyTurned(out, bands.columns, first, m.xu + m.yu * stored.columns,
                   m.xv + m.yv * stored.columns, r.width, r.height);
    }
    return result;
}

TileImage reducedTileImage(DecodedImage upright, int32_t reduction, int32_t orientation,
                           int32_t uprightWidth, int32_t uprightHeight) {
    TileImage result;
    result.width = uprightWidth;
    result.height = uprightHeight;
    result.reduction = reduction;
    // The decoded width times the reduction can exceed the real width. At reduction 8, 1001
    // columns become 126, which stand for 1008; mirrored, the 7 surplus columns come first, so the
    // shift is 7.
    if (mirrorsUprightX(orientation)) result.shiftX = upright.width * reduction - uprightWidth;
    if (mirrorsUprightY(orientation)) result.shiftY = upright.height * reduction - uprightHeight;
    result.damaged = upright.damaged;
    // Moved last, because the lines above still read its size and flag.
    result.image = std::move(upright);
    return result;
}

std::optional<TileImage> uprightTileImage(DecodedImage stored, int32_t orientation,
                                          const TileRequest& request, std::string& errorText) {
    // Nothing to turn: the stored block itself is passed on, without a copy.
    if (validOrientation(orientation) == 1) return TileImage::whole(std::move(stored));
    const bool turned = turnsSides(orientation);
    const int32_t W = turned ? stored.height : stored.width;
    const int32_t H = turned ? stored.width : stored.height;
    if (request.viewMode == CenterCrop || request.viewMode == CenterCorners) {
        const int32_t tw = request.tileWidth, th = request.tileHeight;
        const TilePlan plan =
            planOneToOne(request.viewMode, tw, th, W, H, request.cornerOffset, request.cropStep);
        // The stored picture stays alive while the windows are copied from it, so its bytes count
        // as held.
        std::optional<PartialImage> windows =
            uprightWindows(ImageBands::whole(stored), orientation, planSources(plan, tw, th, W, H),
                           pixelBlockBytes(stored.width, stored.height));
        if (!windows) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        TileImage result;
        result.width = W;
        result.height = H;
        result.windows = std::move(windows);
        result.damaged = stored.damaged;
        return result;
    }
    // Ownership passes on, so orientations 2 to 4 reuse the block, while 5 to 8 need a second one
    // of the same pixel count.
    std::optional<DecodedImage> upright = uprightImage(std::move(stored), orientation);
    if (!upright) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    return TileImage::whole(std::move(*upright));
}

}  // namespace vistrel

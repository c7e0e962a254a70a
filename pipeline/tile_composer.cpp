#include "pipeline/tile_composer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "collection/thumb_item.h"
#include "pipeline/scale_image.h"

namespace {

// One step of a crop walk: a tile width to the right, wrapping to the next row of windows at the
// right edge and to the top left corner at the bottom edge. 64 bits so that x + stepX cannot
// overflow for very wide images.
void walk(int64_t& x, int64_t& y, int64_t stepX, int64_t stepY, int64_t width, int64_t height,
          int32_t steps) {
    for (int32_t i = 0; i < steps; ++i) {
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
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + w, tw);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + h, th);
    if (left >= right || top >= bottom) return;
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    for (int64_t row = top; row < bottom; ++row) {
        uint8_t* p = tile + (row * tw + left) * 4;
        for (int64_t i = left; i < right; ++i, p += 4) std::memcpy(p, bytes, 4);
    }
}

void copyRect(uint8_t* destination, int32_t dw, int32_t dh, const uint8_t* source, int32_t sw,
              int32_t sh, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    int64_t x0 = dx, y0 = dy, x1 = sx, y1 = sy, width = w, height = h;
    // Clip the left and top edges against both pictures, moving both corners together.
    const int64_t shiftX = std::max<int64_t>({0, -x0, -x1});
    const int64_t shiftY = std::max<int64_t>({0, -y0, -y1});
    x0 += shiftX, x1 += shiftX, width -= shiftX;
    y0 += shiftY, y1 += shiftY, height -= shiftY;
    width = std::min({width, dw - x0, sw - x1});
    height = std::min({height, dh - y0, sh - y1});
    if (width <= 0 || height <= 0) return;
    for (int64_t row = 0; row < height; ++row) {
        std::memcpy(destination + ((y0 + row) * dw + x0) * 4,
                    source + ((y1 + row) * int64_t(sw) + x1) * 4, size_t(width) * 4);
    }
}

void composeCenterCrop(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                       int32_t cropStep) {
    const int32_t W = image.width, H = image.height;
    fillRect(tile, tw, th, 0, 0, tw, th, tileBackground);
    int64_t x = (W - tw) / 2, y = (H - th) / 2;
    walk(x, y, tw, th, W, H, cropStep);
    copyRect(tile, tw, th, image.pixels, W, H, 0, 0, int32_t(x), int32_t(y), tw, th);
}

uint32_t composeCenterCorners(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image,
                              float cornerFraction, int32_t cropStep) {
    const int32_t W = image.width, H = image.height;
    if (W <= tw || H <= th) {
        composeCenterCrop(tile, tw, th, image, 0);
        return CenterCrop;
    }
    // Single precision throughout: the exact wrap at 1.0 depends on it.
    const float f = std::fmod(float(cropStep) / 10.0f + cornerFraction, 1.0f);
    const int32_t hw = (tw + 1) / 2, hh = (th + 1) / 2;
    const int32_t cx = (W - hw) / 2, cy = (H - hh) / 2;
    const int32_t ox = int32_t(float(cx) * f), oy = int32_t(float(cy) * f);
    const uint8_t* source = image.pixels;
    copyRect(tile, tw, th, source, W, H, 0, 0, ox, oy, hw, hh);
    copyRect(tile, tw, th, source, W, H, tw - hw, 0, W - ox - hw, oy, hw, hh);
    copyRect(tile, tw, th, source, W, H, 0, th - hh, ox, H - oy - hh, hw, hh);
    copyRect(tile, tw, th, source, W, H, tw - hw, th - hh, W - ox - hw, H - oy - hh, hw, hh);
    int64_t x = cx, y = cy;
    walk(x, y, hw, hh, W, H, cropStep);
    fillRect(tile, tw, th, hw / 2, hh / 2, hw, hh, tileBackground);
    copyRect(tile, tw, th, source, W, H, hw / 2, hh / 2, int32_t(x), int32_t(y), hw, hh);
    return CenterCorners;
}

void composeFullThumbnail(uint8_t* tile, int32_t tw, int32_t th, const DecodedImage& image) {
    const int64_t W = image.width, H = image.height;
    // Rounded to nearest, halves up.
    const int64_t w1 = (W * th + H / 2) / H;
    const int64_t h1 = (H * tw + W / 2) / W;
    const int32_t w = w1 > tw ? tw : int32_t(w1);
    const int32_t h = w1 > tw ? int32_t(h1) : th;
    const int32_t x0 = (tw - w) / 2, y0 = (th - h) / 2;
    scaleImage(tile, w, h, image);
    // Spread the packed w-pixel rows to their places in tw-pixel rows, last row first: each
    // destination lies at or after its source, so no row is overwritten before it has moved.
    for (int64_t row = int64_t(h) - 1; row >= 0 && w > 0; --row) {
        std::memmove(tile + ((y0 + row) * tw + x0) * 4, tile + row * w * 4, size_t(w) * 4);
    }
    fillRect(tile, tw, th, 0, 0, x0, th, tileBackground);
    fillRect(tile, tw, th, x0 + w, 0, tw - x0 - w, th, tileBackground);
    fillRect(tile, tw, th, 0, 0, tw, y0, tileBackground);
    fillRect(tile, tw, th, 0, y0 + h, tw, th - y0 - h, tileBackground);
}

void cropToAspect(DecodedImage& image, float aspect) {
    const int32_t W = image.width, H = image.height;
    const float r = float(W) / float(H);
    int32_t W2 = W, H2 = H, x = 0, y = 0;
    if (r > aspect) {
        W2 = std::clamp(int32_t(float(H) * aspect), 1, W);
        x = (W - W2) / 2;
    } else {
        H2 = std::clamp(int32_t(float(W) / aspect), 1, H);
        y = (H - H2) / 2;
    }
    // First row first: every row moves toward the start of the block, never past a row not yet
    // moved.
    for (int64_t row = 0; row < H2; ++row) {
        std::memmove(image.pixels + row * W2 * 4, image.pixels + ((y + row) * int64_t(W) + x) * 4,
                     size_t(W2) * 4);
    }
    image.width = W2;
    image.height = H2;
}

uint32_t composeTile(uint8_t* tile, int32_t tw, int32_t th, DecodedImage& image, uint32_t viewMode,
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

void swapRedBlue(uint8_t* pixels, int64_t count) {
    for (int64_t i = 0; i < count; ++i, pixels += 4) std::swap(pixels[0], pixels[2]);
}

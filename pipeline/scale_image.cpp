#include "pipeline/scale_image.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace vistrel {

void scaleNearest(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    const int64_t sw = image.width, sh = image.height;
    // Quotient and remainder steps give floor(i * sw / dw) exactly, without a product per pixel.
    const int64_t columnStep = sw / dw, columnRest = sw % dw;
    for (int64_t j = 0; j < dh; ++j) {
        const uint8_t* row = image.pixels + (j * sh / dh) * sw * 4;
        uint8_t* out = destination + j * dw * 4;
        int64_t x = 0, rest = 0;
        for (int64_t i = 0; i < dw; ++i, out += 4) {
            std::memcpy(out, row + x * 4, 4);
            x += columnStep;
            rest += columnRest;
            if (rest >= dw) {
                ++x;
                rest -= dw;
            }
        }
    }
}

void scaleImage(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    if (image.width > dw && image.height > dh) {
        if (stbir_resize_uint8_srgb(image.pixels, image.width, image.height, 0, destination, dw, dh,
                                    0, 4, 3, 0)) {
            return;
        }
        // The filter could not get its working memory: a sharp but complete tile beats a hole.
    }
    scaleNearest(destination, dw, dh, image);
}

void scaleRegion(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image, float x0,
                 float y0, float x1, float y1) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    const float W = float(image.width), H = float(image.height);
    if (stbir_resize_region(image.pixels, image.width, image.height, 0, destination, dw, dh, 0,
                            STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                            STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB,
                            nullptr, x0 / W, y0 / H, x1 / W, y1 / H)) {
        return;
    }
    for (int32_t j = 0; j < dh; ++j) {
        const int32_t y = std::clamp(int32_t(y0 + (float(j) + 0.5f) * (y1 - y0) / float(dh)), 0,
                                     image.height - 1);
        for (int32_t i = 0; i < dw; ++i) {
            const int32_t x = std::clamp(int32_t(x0 + (float(i) + 0.5f) * (x1 - x0) / float(dw)), 0,
                                         image.width - 1);
            std::memcpy(destination + (int64_t(j) * dw + i) * 4,
                        image.pixels + (int64_t(y) * image.width + x) * 4, 4);
        }
    }
}

void scaleGreyRegion(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image,
                     float x0, float y0, float x1, float y1) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    // With A = 1 the four-channel filter's colour channels run the same float steps as one channel
    // without alpha, so one channel gives its bytes at a quarter of the work.
    const int64_t count = int64_t(image.width) * image.height;
    std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[size_t(count + int64_t(dw) * dh)]);
    if (!grey) {
        scaleRegion(destination, dw, dh, image, x0, y0, x1, y1);
        return;
    }
    for (int64_t i = 0; i < count; ++i) grey[size_t(i)] = image.pixels[i * 4];
    uint8_t* out = grey.get() + count;
    const float W = float(image.width), H = float(image.height);
    if (!stbir_resize_region(grey.get(), image.width, image.height, 0, out, dw, dh, 0,
                             STBIR_TYPE_UINT8, 1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT,
                             STBIR_COLORSPACE_SRGB, nullptr, x0 / W, y0 / H, x1 / W, y1 / H)) {
        scaleRegion(destination, dw, dh, image, x0, y0, x1, y1);
        return;
    }
    for (int64_t i = 0; i < int64_t(dw) * dh; ++i) {
        const uint8_t v = out[i];
        destination[i * 4] = destination[i * 4 + 1] = destination[i * 4 + 2] = v;
        destination[i * 4 + 3] = 255;
    }
}

}  // namespace vistrel

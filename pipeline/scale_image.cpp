/*
 * Resamples an image into a packed buffer of 4-byte pixels that the caller supplies, by library
 * filter, nearest pixel or area average. The filtering functions that return nothing always leave
 * a complete picture when the sizes are positive: if the filter reports failure, they drop to a
 * simpler route that needs no working memory. The grey variant goes through the general region
 * function first, which then has its own fall-back. The area average instead reports by its result
 * whether it ran, and works from weight tables built once per direction, rows first and columns
 * second. No state is kept between calls.
 */
#include "pipeline/scale_image.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vistrel {

// Sizes of zero or less leave the destination untouched, which also keeps the divisions below from
// dividing by zero.
void scaleNearest(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    const int64_t sw = image.width, sh = image.height;
    // Quotient and remainder steps give floor(i * sw / dw) exactly, without a product per pixel.
    const int64_t columnStep = sw / dw, columnRest = sw % dw;
    // The 64-bit j keeps j * sh and the byte offsets from overflowing; j * sh / dh stays below sh,
    // so the row is always inside the image.
    for (int64_t j = 0; j < dh; ++j) {
        const uint8_t* row = image.pixels + (j * sh / dh) * sw * 4;
        uint8_t* out = destination + j * dw * 4;
        int64_t x = 0, rest = 0;
        for (int64_t i = 0; i < dw; ++i, out += 4) {
            std::memcpy(out, row + x * 4, 4);
            x += columnStep;
            rest += columnRest;
            // The remainder is below dw, so one carry per step is enough. With sw = 10 and dw = 4
            // the step is 2 rest 2, and x runs 0, 2, 5, 7, the floors of 0, 2.5, 5 and 7.5.
            if (rest >= dw) {
                ++x;
                rest -= dw;
            }
        }
    }
}

void scaleImage(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    // Both directions must shrink strictly: an image that keeps its width and only loses height
    // takes the nearest pixel.
    if (image.width > dw && image.height > dh) {
        // A stride of 0 means packed rows, and 3 is the index of the alpha channel among the 4.
        // The result is 0 on failure.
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
    // The library takes the region as fractions of the image, hence the divisions by W and H.
    if (stbir_resize_region(image.pixels, image.width, image.height, 0, destination, dw, dh, 0,
                            STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                            STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB,
                            nullptr, x0 / W, y0 / H, x1 / W, y1 / H)) {
        return;
    }
    for (int32_t j = 0; j < dh; ++j) {
        // Samples at the centre of each destination pixel: for y0 = 10, y1 = 20 and dh = 5 the
        // rows are 11, 13, 15, 17 and 19. The clamp keeps a region that touches or passes the
        // border from reading outside the image.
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

// The caller must know that the image is grey and opaque; nothing here checks it, and colour or
// alpha would be silently lost.
void scaleGreyRegion(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image,
                     float x0, float y0, float x1, float y1) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return;
    // With A = 1 the four-channel filter's colour channels run the same float steps as one channel
    // without alpha, so one channel gives its bytes at a quarter of the work.
    const int64_t count = int64_t(image.width) * image.height;
    // One block holds both planes, the grey source first and the scaled result behind it, so there
    // is a single allocation to fail.
    std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[size_t(count + int64_t(dw) * dh)]);
    if (!grey) {
        scaleRegion(destination, dw, dh, image, x0, y0, x1, y1);
        return;
    }
    // Red stands for all three colour channels, as they are equal.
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

namespace {

// The source pixels one destination pixel covers along one direction and their weights, which
// sum to 256; count is the same for all (padded with zero weights) so the loops unroll.
struct AreaTaps {
    int32_t count = 0;
    // Leftmost source pixel per destination pixel; first + count never exceeds the source size, so
    // the loops need no bounds checks.
    std::vector<int32_t> first;
    std::vector<uint16_t> weights;  // count per destination pixel
};

// Splits a0 to a1 into n equal spans and weighs each source pixel by the length of it that a span
// covers. n must be positive.
AreaTaps areaTaps(int32_t n, float a0, float a1, int32_t limit) {
    AreaTaps taps;
    const double step = (double(a1) - a0) / n;
    // A span that starts inside a pixel can touch one more than its rounded-up length: 2.5 pixels
    // from 0.75 to 3.25 touch pixels 0 to 3, which is 4. A smaller source caps the count.
    taps.count = std::min<int32_t>(int32_t(std::ceil(step)) + 1, limit);
    taps.first.resize(size_t(n));
    taps.weights.assign(size_t(n) * size_t(taps.count), 0);
    std::vector<double> cover(size_t(taps.count));
    for (int32_t i = 0; i < n; ++i) {
        // Computed from i rather than added up, so rounding errors do not build up along the row.
        const double s0 = a0 + i * step, s1 = s0 + step;
        // Near the far border the window moves back to stay inside the image; the pixels it gains
        // in front get zero cover.
        const int32_t first =
            std::clamp(int32_t(std::floor(s0)), 0, std::max(limit - taps.count, 0));
        double total = 0;
        for (int32_t k = 0; k < taps.count; ++k) {
            const double c0 = std::max(s0, double(first + k));
            const double c1 = std::min(s1, double(first + k + 1));
            cover[size_t(k)] = std::max(0.0, c1 - c0);
            total += cover[size_t(k)];
        }
        uint16_t* w = &taps.weights[size_t(i) * size_t(taps.count)];
        int32_t sum = 0, largest = 0;
        for (int32_t k = 0; k < taps.count; ++k) {
            w[k] = total > 0 ? uint16_t(std::lround(cover[size_t(k)] / total * 256)) : 0;
            sum += w[k];
            if (w[k] > w[largest]) largest = k;
        }
        // Rounding can miss 256, and the largest weight absorbs the difference, where it shows
        // least. Three equal covers round to 85 each, 255 together, so the first becomes 86. The
        // exact sum keeps flat areas unchanged and the 16-bit sums below in range.
        w[largest] = uint16_t(w[largest] + 256 - sum);  // total > 0 for any part inside the image
        taps.first[size_t(i)] = first;
    }
    return taps;
}

bool opaque(const DecodedImage& image) {
    // Whole pixels ANDed together (this vectorizes); the alpha byte of the result is 255 only
    // when every pixel's is.
    uint32_t all = 0xFFFFFFFFu;
    const size_t count = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < count; ++i) {
        uint32_t pixel;
        // Copied rather than cast, so the pixel block needs no particular alignment; byte 3 is
        // alpha in either byte order.
        std::memcpy(&pixel, image.pixels + i * 4, 4);
        all &= pixel;
    }
    uint8_t bytes[4];
    std::memcpy(bytes, &all, 4);
    return bytes[3] == 0xFF;
}

}  // namespace

bool scaleAreaOpaque(uint8_t* destination, int32_t dw, int32_t dh, const DecodedImage& image,
                     float x0, float y0, float x1, float y1) {
    if (dw <= 0 || dh <= 0 || image.width <= 0 || image.height <= 0) return false;
    // The cheap size tests come first, since the opacity test walks the whole image. Past them
    // each span is at least one pixel long.
    if (x1 - x0 < float(dw) || y1 - y0 < float(dh) || !opaque(image)) return false;
    const AreaTaps across = areaTaps(dw, x0, x1, image.width);
    const AreaTaps down = areaTaps(dh, y0, y1, image.height);
    const size_t rowBytes = size_t(image.width) * 4;
    std::vector<uint8_t> row(rowBytes);
    std::vector<uint16_t> sum(rowBytes);
    for (int32_t j = 0; j < dh; ++j) {
        // Down first, over whole source rows: the loops run over bytes and vectorize.
        const uint8_t* s = image.pixels + size_t(down.first[size_t(j)]) * rowBytes;
        const uint16_t* w = &down.weights[size_t(j) * size_t(down.count)];
        // Shrinking by up to 2 gives these counts, so they get a loop of their own. With two taps
        // the third pointer repeats the second row at weight 0, which avoids pointing at a row
        // that may not exist.
        if (down.count == 2 || down.count == 3) {
            const uint8_t* s1 = s + rowBytes;
            const uint8_t* s2 = down.count == 3 ? s1 + rowBytes : s1;
            const uint16_t w0 = w[0], w1 = w[1], w2 = down.count == 3 ? w[2] : 0;
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = uint8_t(uint16_t(s[i] * w0 + s1[i] * w1 + s2[i] * w2 + 128) >> 8);
        } else {
            // The first tap overwrites the sums of the previous destination row, so they need no
            // clearing.
            for (size_t i = 0; i < rowBytes; ++i) sum[i] = uint16_t(s[i] * w[0]);
            for (int32_t k = 1; k < down.count; ++k) {
                const uint8_t* sk = s + size_t(k) * rowBytes;
                const uint16_t wk = w[k];
                for (size_t i = 0; i < rowBytes; ++i) sum[i] = uint16_t(sum[i] + sk[i] * wk);
            }
            // Adding 128 rounds to nearest. The largest sum is 255 * 256 + 128 = 65408, which fits
            // in 16 bits and shifts back to 255.
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t((sum[i] + 128) >> 8);
        }
        uint8_t* out = destination + size_t(j) * size_t(dw) * 4;
        for (int32_t i = 0; i < dw; ++i, out += 4) {
            // Across works on the blended row, already rounded to 8 bits. Alpha takes the same
            // path and stays 255, because its weights sum to 256.
            const uint8_t* p = row.data() + size_t(across.first[size_t(i)]) * 4;
            const uint16_t* a = &across.weights[size_t(i) * size_t(across.count)];
            if (across.count == 3) {
                for (int c = 0; c < 4; ++c)
                    out[c] = uint8_t((p[c] * a[0] + p[4 + c] * a[1] + p[8 + c] * a[2] + 128) >> 8);
            } else {
                uint32_t v[4] = {128, 128, 128, 128};
                for (int32_t k = 0; k < across.count; ++k)
                    for (int c = 0; c < 4; ++c) v[c] += p[k * 4 + c] * a[k];
                for (int c = 0; c < 4; ++c) out[c] = uint8_t(v[c] >> 8);
            }
        }
    }
    return true;
}

}  // namespace vistrel

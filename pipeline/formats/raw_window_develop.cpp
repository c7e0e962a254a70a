#include "pipeline/formats/raw_window_develop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pipeline/decode_cancel.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

// A float truncated to 16 bits as LibRaw clips it, clamped before the conversion: a hostile
// file's multipliers or colour matrix can make any product huge, infinite or not a number.
int32_t clip16(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    return v >= 65535.0f ? 65535 : int32_t(v);
}

// A site's value scaled as LibRaw scales it: black taken off (never below 0), then the colour's
// multiplier, truncated and clipped to 16 bits.
int32_t scaledSite(const BayerDevelopment& d, int32_t row, int32_t col) {
    const int32_t colour = bayerColour(d.filters, row, col);
    const int32_t value = d.raw[(int64_t(row) + d.top) * d.pitch + int64_t(col) + d.left];
    const int32_t level = value > d.black[size_t(colour)] ? value - d.black[size_t(colour)] : 0;
    return clip16(float(level) * d.scale[size_t(colour)]);
}

// An index outside [0, size) mirrored back inside about the edge: a Bayer pattern repeats every
// two sites, so the mirrored site keeps the colour (a side of one site has no second).
int32_t mirrored(int32_t i, int32_t size) {
    if (size == 1) return 0;
    while (i < 0 || i >= size) i = i < 0 ? -i : 2 * (size - 1) - i;
    return i;
}

// Linear camera colour to the output's 8 bits.
void outputPixel(const BayerDevelopment& d, const int32_t camera[3], uint8_t* out) {
    int32_t rgb[3] = {camera[0], camera[1], camera[2]};
    if (d.convert) {
        for (int i = 0; i < 3; ++i) {
            float sum = 0;
            for (int c = 0; c < 3; ++c) sum += d.rgbCam[i][c] * float(camera[c]);
            rgb[i] = clip16(sum);
        }
    }
    for (int i = 0; i < 3; ++i) out[i] = uint8_t(d.curve[rgb[i]] >> 8);
    out[3] = 255;
}

// One rectangle developed into rows of `stride` bytes starting at `out`.
bool developRect(const BayerDevelopment& d, const PixelRect& r, uint8_t* out, int64_t stride) {
    constexpr int32_t margin = 2;
    const int32_t pw = r.width + 2 * margin, ph = r.height + 2 * margin;
    std::vector<int32_t> patch(size_t(pw) * size_t(ph));
    for (int32_t y = 0; y < ph; ++y) {
        const int32_t row = mirrored(r.y - margin + y, d.height);
        for (int32_t x = 0; x < pw; ++x) {
            patch[size_t(y) * size_t(pw) + size_t(x)] =
                scaledSite(d, row, mirrored(r.x - margin + x, d.width));
        }
    }
    // Colours by parity of the visible site, the second green counted as green.
    int32_t colourOf[2][2];
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
            const int32_t c = bayerColour(d.filters, r.y + y, r.x + x);
            colourOf[y][x] = c == 3 ? 1 : c;
        }
    }
    for (int32_t y = 0; y < r.height; ++y) {
        if (decodeCancelled()) return false;
        uint8_t* line = out + int64_t(y) * stride;
        for (int32_t x = 0; x < r.width; ++x) {
            const int32_t* p = &patch[size_t(y + margin) * size_t(pw) + size_t(x + margin)];
            const auto at = [&](int32_t dx, int32_t dy) { return float(p[dy * pw + dx]); };
            const float centre = at(0, 0);
            const float cross = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
            const float far = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
            const float diagonal = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
            const int32_t colour = colourOf[y & 1][x & 1];
            int32_t camera[3] = {0, 0, 0};
            camera[colour] = int32_t(centre);
            if (colour == 1) {
                // Green: red and blue lie beside it in a row or in a column.
                const float rowSide = at(-1, 0) + at(1, 0), colSide = at(0, -1) + at(0, 1);
                const float rowFar = at(-2, 0) + at(2, 0), colFar = at(0, -2) + at(0, 2);
                const float inRow =
                    (5 * centre + 4 * rowSide - diagonal - rowFar + 0.5f * colFar) / 8;
                const float inCol =
                    (5 * centre + 4 * colSide - diagonal - colFar + 0.5f * rowFar) / 8;
                const int32_t rowColour = colourOf[y & 1][(x + 1) & 1];
                camera[rowColour] = clip16(inRow);
                camera[2 - rowColour] = clip16(inCol);
            } else {
                camera[1] = clip16((4 * centre + 2 * cross - far) / 8);
                camera[2 - colour] = clip16((6 * centre + 2 * diagonal - 1.5f * far) / 8);
            }
            outputPixel(d, camera, line + int64_t(x) * 4);
        }
    }
    return true;
}

}  // namespace

uint16_t bayerDataMaximum(const BayerDevelopment& d) {
    uint16_t most = 0;
    for (int32_t row = 0; row < d.height; ++row) {
        const uint16_t* line = d.raw + (int64_t(row) + d.top) * d.pitch + d.left;
        const uint16_t black[2] = {d.black[size_t(bayerColour(d.filters, row, 0))],
                                   d.black[size_t(bayerColour(d.filters, row, 1))]};
        for (int32_t col = 0; col < d.width; ++col) {
            const uint16_t value = line[col], b = black[col & 1];
            if (value > b) most = std::max(most, uint16_t(value - b));
        }
    }
    return most;
}

int32_t bayerAutoWhite(const BayerDevelopment& d, double threshold) {
    constexpr int32_t bins = 0x2000;
    // Every other 2 x 2 site across and down: the top percent of a photograph's levels is the same
    // in a quarter of its sites, at a quarter of the work.
    constexpr int32_t step = 4;
    std::vector<int64_t> histogram(size_t(bins) * 3);
    int32_t channel[2][2];
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
            const int32_t c = bayerColour(d.filters, y, x);
            channel[y][x] = c == 3 ? 1 : c;
        }
    }
    for (int32_t row = 0; row + 1 < d.height; row += step) {
        for (int32_t col = 0; col + 1 < d.width; col += step) {
            int32_t sum[3] = {0, 0, 0};
            for (int32_t i = 0; i < 4; ++i) {
                sum[channel[i >> 1][i & 1]] += scaledSite(d, row + (i >> 1), col + (i & 1));
            }
            const int32_t camera[3] = {sum[0], sum[1] / 2, sum[2]};
            int32_t rgb[3] = {camera[0], camera[1], camera[2]};
            if (d.convert) {
                for (int i = 0; i < 3; ++i) {
                    float s = 0;
                    for (int c = 0; c < 3; ++c) s += d.rgbCam[i][c] * float(camera[c]);
                    rgb[i] = clip16(s);
                }
            }
            for (int i = 0; i < 3; ++i) {
                histogram[size_t(i) * bins + size_t(rgb[i] >> 3)] += step * step;
            }
        }
    }
    const int64_t limit = int64_t(double(d.width) * double(d.height) * threshold);
    int32_t white = 0;
    for (int32_t c = 0; c < 3; ++c) {
        int32_t value = bins;
        int64_t total = 0;
        while (--value > 32) {
            if ((total += histogram[size_t(c) * bins + size_t(value)]) > limit) break;
        }
        white = std::max(white, value);
    }
    return white;
}

std::optional<PartialImage> developBayerWindows(const BayerDevelopment& d,
                                                const std::vector<PixelRect>& rects,
                                                uint64_t heldBytes) {
    PartialImage result;
    ImageBands& bands = result.bands;
    bands.width = d.width;
    bands.height = d.height;
    if (rects.empty()) return result;
    int32_t left = rects.front().x;
    int64_t right = 0;
    std::vector<RowSpan> spans;
    for (const PixelRect& r : rects) {
        left = std::min(left, r.x);
        right = std::max(right, int64_t(r.x) + r.width);
        spans.push_back({r.y, r.y + r.height});
    }
    spans = mergedRowSpans(std::move(spans));
    int64_t rows = 0;
    for (const RowSpan s : spans) rows += s.bottom - s.top;
    const uint64_t rowBytes = uint64_t(right - left) * 4;
    const uint64_t bytes = uint64_t(rows) * rowBytes;
    if (!fitsPixelBudget(heldBytes + bytes)) {
        errno = ENOMEM;
        return std::nullopt;
    }
    result.block = takeCachedPixelBlock(bytes);
    if (!result.block) {
        errno = ENOMEM;
        return std::nullopt;
    }
    bands.left = left;
    bands.columns = int32_t(right - left);
    uint8_t* next = result.block.get();
    for (const RowSpan s : spans) {
        bands.bands.push_back(ImageBands::Band{s.top, s.bottom - s.top, next});
        next += uint64_t(s.bottom - s.top) * rowBytes;
    }
    for (const PixelRect& r : rects) {
        // The band is the block's own memory: writing through it is writing the block.
        uint8_t* out = const_cast<uint8_t*>(bands.at(r.x, r.y));
        if (!out) {
            errno = EINVAL;
            return std::nullopt;
        }
        if (!developRect(d, r, out, int64_t(rowBytes))) {
            errno = ECANCELED;
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace vistrel

#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipeline/decoded_image.h"

namespace vistrel {

struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Rows [top, bottom) of an image.
struct RowSpan {
    int32_t top = 0;
    int32_t bottom = 0;
};

// The spans in top-to-bottom order, overlapping and touching ones merged.
inline std::vector<RowSpan> mergedRowSpans(std::vector<RowSpan> spans) {
    std::sort(spans.begin(), spans.end(), [](RowSpan a, RowSpan b) { return a.top < b.top; });
    std::vector<RowSpan> merged;
    for (const RowSpan s : spans) {
        if (!merged.empty() && s.top <= merged.back().bottom) {
            merged.back().bottom = std::max(merged.back().bottom, s.bottom);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

// Read access to some rows of an image, each band holding the same run of columns: either a whole
// decoded image (one band) or the bands that a partial decode produced.
struct ImageBands {
    struct Band {
        int32_t top = 0;
        int32_t rows = 0;
        const uint8_t* pixels = nullptr;  // rows x columns x 4 bytes
    };

    int32_t width = 0;  // of the whole image
    int32_t height = 0;
    int32_t left = 0;  // first column held
    int32_t columns = 0;
    std::vector<Band> bands;

    static ImageBands whole(const DecodedImage& image) {
        return ImageBands{
            image.width, image.height, 0, image.width, {Band{0, image.height, image.pixels}}};
    }

    // Pixel (x, y) and the columns after it; the pixel must lie in a band.
    const uint8_t* at(int32_t x, int32_t y) const {
        for (const Band& band : bands) {
            if (y >= band.top && y - band.top < band.rows) {
                return band.pixels + ((int64_t(y) - band.top) * columns + (x - left)) * 4;
            }
        }
        return nullptr;
    }
};

}  // namespace vistrel

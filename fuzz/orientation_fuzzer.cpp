// The EXIF orientation reader on any bytes, and the turns on any picture size, orientation and
// windows: the windows turned upright from bands of the stored picture must be exactly those parts
// of the whole picture turned upright. Input: orientation (byte 0), stored width and height (bytes
// 1 and 2), byte 3 unused (the load_tile seeds fit), then the file, whose first bytes also place
// the windows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "pipeline/exif_orientation.h"
#include "pipeline/orientation.h"

namespace vistrel {}
using namespace vistrel;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Up to four non-empty windows inside a w x h picture, placed by the bytes.
std::vector<PixelRect> windowsFrom(const uint8_t* bytes, size_t size, int32_t w, int32_t h) {
    std::vector<PixelRect> rects;
    for (size_t at = 0; at + 4 <= size && rects.size() < 4; at += 4) {
        const int32_t x = bytes[at] % w, y = bytes[at + 1] % h;
        rects.push_back(PixelRect{x, y, 1 + bytes[at + 2] % (w - x), 1 + bytes[at + 3] % (h - y)});
    }
    return rects;
}

// Bands of the stored picture holding just the stored pixels behind the windows, as a partial
// decode gives them: the rows they cover, over the columns of all of them.
ImageBands bandsBehind(const std::vector<PixelRect>& stored, const std::vector<uint8_t>& pixels,
                       int32_t width, int32_t height, std::vector<uint8_t>& block) {
    ImageBands bands{width, height, width, 0, {}};
    int32_t right = 0;
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (const PixelRect& r : stored) {
        bands.left = std::min(bands.left, r.x);
        right = std::max(right, r.x + r.width);
        spans.emplace_back(r.y, r.y + r.height);
    }
    bands.columns = right - bands.left;
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int32_t, int32_t>> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, s.second);
        } else {
            merged.push_back(s);
        }
    }
    size_t rows = 0;
    for (const auto& s : merged) rows += size_t(s.second - s.first);
    block.assign(rows * size_t(bands.columns) * 4, 0);
    size_t at = 0;
    for (const auto& [top, bottom] : merged) {
        for (int32_t y = top; y < bottom; ++y) {
            std::memcpy(&block[(at + size_t(y - top)) * size_t(bands.columns) * 4],
                        &pixels[(size_t(y) * size_t(width) + size_t(bands.left)) * 4],
                        size_t(bands.columns) * 4);
        }
        bands.bands.push_back(
            ImageBands::Band{top, bottom - top, &block[at * size_t(bands.columns) * 4]});
        at += size_t(bottom - top);
    }
    return bands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t* file = data + 4;
    const size_t fileSize = size - 4;
    const int32_t read = exifOrientation(file, fileSize);
    if (read < 1 || read > 8) fault("an orientation outside 1 to 8");

    const int32_t orientation = 1 + data[0] % 8;
    const int32_t W = 1 + data[1] % 48, H = 1 + data[2] % 48;
    std::vector<uint8_t> pixels(size_t(W) * size_t(H) * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 251);
    auto* copy = static_cast<uint8_t*>(std::malloc(pixels.size()));
    if (!copy) return 0;
    std::memcpy(copy, pixels.data(), pixels.size());
    std::optional<DecodedImage> upright = uprightImage(DecodedImage(W, H, copy), orientation);
    if (!upright) return 0;
    if (int64_t(upright->width) * upright->height != int64_t(W) * H) fault("the turn lost pixels");

    const std::vector<PixelRect> rects =
        windowsFrom(file, fileSize, upright->width, upright->height);
    if (rects.empty()) return 0;
    std::vector<PixelRect> stored;
    for (const PixelRect& r : rects) {
        const PixelRect s = storedRect(orientation, W, H, r);
        if (s.x < 0 || s.y < 0 || s.x + s.width > W || s.y + s.height > H ||
            int64_t(s.width) * s.height != int64_t(r.width) * r.height) {
            fault("a window maps outside the stored picture");
        }
        stored.push_back(s);
    }
    std::vector<uint8_t> block;
    const ImageBands bands = bandsBehind(stored, pixels, W, H, block);
    std::optional<PartialImage> windows = uprightWindows(bands, orientation, rects, 0);
    if (!windows) fault("windows refused");
    for (const PixelRect& r : rects) {
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const uint8_t* got = windows->bands.at(r.x, y);
            const uint8_t* want = upright->pixels + (int64_t(y) * upright->width + r.x) * 4;
            if (!got || std::memcmp(got, want, size_t(r.width) * 4) != 0) {
                fault("a window differs from the whole picture turned");
            }
        }
    }
    return 0;
}

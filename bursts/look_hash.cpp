/*
 * Reduces brightness to a coarse grid and keeps only the order of neighbouring averages, so two
 * pictures can be compared by counting differing bits.
 */
#include "bursts/look_hash.h"

#include <bit>

namespace vistrel {

uint64_t lookHash(const LumaPlane& luma) {
    constexpr int across = 9;
    constexpr int down = 8;
    // A smaller picture would leave some areas without pixels, and their average would divide by
    // zero.
    if (luma.width < across || luma.height < down) {
        return 0;
    }
    double area[down][across] = {};
    for (int r = 0; r < down; ++r) {
        // Each area ends where the next begins: height 100 gives rows 0 to 12, then 12 to 25.
        const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(luma.height) * r / down);
        const int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(luma.height) * (r + 1) / down);
        for (int c = 0; c < across; ++c) {
            const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(luma.width) * c / across);
            const int32_t x1 =
                static_cast<int32_t>(static_cast<int64_t>(luma.width) * (c + 1) / across);
            uint64_t sum = 0;
            for (int32_t y = y0; y < y1; ++y) {
                for (int32_t x = x0; x < x1; ++x) {
                    sum += luma.at(x, y);
                }
            }
            area[r][c] = static_cast<double>(sum) / (static_cast<double>(y1 - y0) * (x1 - x0));
        }
    }
    uint64_t hash = 0;
    for (int r = 0; r < down; ++r) {
        for (int c = 0; c + 1 < across; ++c) {
            // Eight pairs in eight rows fill all 64 bits, the top left pair highest; equal areas
            // give 0.
            hash = (hash << 1) | (area[r][c] < area[r][c + 1] ? 1u : 0u);
        }
    }
    return hash;
}

int lookDistance(uint64_t a, uint64_t b) {
    return std::popcount(a ^ b);
}

}  // namespace vistrel

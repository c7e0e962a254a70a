#include "bursts/sharpness.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace vistrel {

namespace {

// Sums the squared differences of one row's run [x0, x1) with its right and lower neighbours.
// 32-bit sums are safe for a run of one cell (64 x 2 x 255^2 < 2^32) and let the loop vectorise.
uint32_t rowRunEnergy(const uint8_t* row, const uint8_t* below, int32_t x0, int32_t x1) {
    uint32_t sum = 0;
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t across = static_cast<int32_t>(row[x + 1]) - row[x];
        const int32_t down = static_cast<int32_t>(below[x]) - row[x];
        sum += static_cast<uint32_t>(across * across + down * down);
    }
    return sum;
}

}  // namespace

double sharpnessScore(const LumaPlane& luma) {
    // The last column and row have no right or lower neighbour: the grid covers the rest.
    const int32_t width = luma.width - 1;
    const int32_t height = luma.height - 1;
    if (width < 1 || height < 1 ||
        luma.values.size() < static_cast<size_t>(luma.width) * static_cast<size_t>(luma.height)) {
        return 0.0;
    }
    const int32_t columns = (width + sharpnessCellSize - 1) / sharpnessCellSize;
    const int32_t rows = (height + sharpnessCellSize - 1) / sharpnessCellSize;
    std::vector<uint64_t> energy(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
    const size_t stride = static_cast<size_t>(luma.width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = luma.values.data() + static_cast<size_t>(y) * stride;
        uint64_t* cells = energy.data() + static_cast<size_t>(y / sharpnessCellSize) * columns;
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t x0 = c * sharpnessCellSize;
            const int32_t x1 = std::min(width, x0 + sharpnessCellSize);
            cells[c] += rowRunEnergy(row, row + stride, x0, x1);
        }
    }
    // Per-pixel means, so the partial cells at the right and bottom edges compete fairly.
    std::vector<double> means(energy.size());
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t cellHeight = std::min(height - r * sharpnessCellSize, sharpnessCellSize);
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t cellWidth = std::min(width - c * sharpnessCellSize, sharpnessCellSize);
            const size_t i = static_cast<size_t>(r) * columns + c;
            means[i] =
                static_cast<double>(energy[i]) / (static_cast<double>(cellWidth) * cellHeight);
        }
    }
    const size_t best = std::max<size_t>(1, means.size() / 50);
    std::nth_element(means.begin(), means.begin() + static_cast<std::ptrdiff_t>(best - 1),
                     means.end(), std::greater<double>());
    double sum = 0.0;
    for (size_t i = 0; i < best; ++i) {
        sum += means[i];
    }
    return sum / static_cast<double>(best);
}

}  // namespace vistrel

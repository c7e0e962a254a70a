#include "bursts/sharpness.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vistrel {

namespace {

// Sums the squared differences of one row's run [x0, x1) with its right and lower neighbours.
// 32-bit sums are safe for a run of one cell (cell side x 2 x 255^2 < 2^32) and let the loop
// vectorise.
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
    // The sharpest region: the block of 2 x 2 cells (fewer on a picture of one row or column of
    // cells) with the most energy per pixel, blocks overlapping by a cell so a shift of the frame
    // finds the same region. Per pixel, so partial cells at the edges compete fairly.
    const auto cellPixels = [&](int32_t r, int32_t c) {
        return static_cast<double>(std::min(height - r * sharpnessCellSize, sharpnessCellSize)) *
               std::min(width - c * sharpnessCellSize, sharpnessCellSize);
    };
    const int32_t blockRows = std::min(rows, 2);
    const int32_t blockColumns = std::min(columns, 2);
    double best = 0.0;
    for (int32_t r = 0; r + blockRows <= rows; ++r) {
        for (int32_t c = 0; c + blockColumns <= columns; ++c) {
            double sum = 0.0;
            double pixels = 0.0;
            for (int32_t dr = 0; dr < blockRows; ++dr) {
                for (int32_t dc = 0; dc < blockColumns; ++dc) {
                    sum +=
                        static_cast<double>(energy[static_cast<size_t>(r + dr) * columns + c + dc]);
                    pixels += cellPixels(r + dr, c + dc);
                }
            }
            best = std::max(best, sum / pixels);
        }
    }
    return best;
}

}  // namespace vistrel

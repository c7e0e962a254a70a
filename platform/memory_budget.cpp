#include "platform/memory_budget.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/processor_count.h"

namespace {

uint64_t computeBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t(1) << 30;  // unknown: a conservative 1 GiB
    // Every slot may hold its whole budget at once; together they stay within half of the
    // physical memory, which leaves the rest to the tiles, the program and the system.
    return uint64_t(pages) * uint64_t(pageSize) / 2 / uint64_t(processorCount());
}

}  // namespace

uint64_t pixelBudget() {
    // Computed once; never changes afterwards, so threads may read it freely.
    static const uint64_t budget = computeBudget();
    return budget;
}

uint64_t pixelBlockBytes(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    // Both fit in 32 bits in every caller, so the product cannot overflow 64 bits.
    return uint64_t(width) * uint64_t(height) * 4;
}

bool fitsPixelBudget(uint64_t bytes) {
    if (bytes <= pixelBudget()) return true;
    errno = ENOMEM;
    return false;
}

void* allocatePixels(uint64_t bytes) {
    if (!fitsPixelBudget(bytes)) return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : size_t(bytes));
    if (!block) errno = ENOMEM;
    return block;
}

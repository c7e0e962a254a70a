#include "platform/memory_budget.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/physical_memory.h"
#include "platform/processor_count.h"

namespace vistrel {

namespace {

// Every slot may hold its whole budget at once; together they stay within half of the physical
// memory, which leaves the rest to the tiles, the program and the system.
uint64_t physicalShare() {
    const uint64_t physical = physicalMemory();
    if (physical == 0) return uint64_t(1) << 30;  // unknown: a conservative 1 GiB
    return physical / 2 / uint64_t(processorCount());
}

uint64_t computeBudget() {
    // A smaller budget may be asked for (fuzzing, a machine shared with other work).
    const char* cap = std::getenv("VISTREL_DECODE_BUDGET_MB");
    if (cap && *cap) {
        char* end = nullptr;
        const unsigned long long megabytes = std::strtoull(cap, &end, 10);
        if (*end == '\0' && megabytes > 0 && megabytes < (1ull << 40)) {
            return std::min<uint64_t>(uint64_t(megabytes) << 20, physicalShare());
        }
    }
    return physicalShare();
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

}  // namespace vistrel

#include "platform/pixel_block_cache.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/memory_budget.h"

namespace vistrel {

namespace {

struct KeptBlock {
    uint8_t* block = nullptr;
    uint64_t capacity = 0;
    ~KeptBlock() { std::free(block); }
};

// Per thread, so no lock: a block given back on another thread simply stays with that one.
thread_local KeptBlock kept;

}  // namespace

uint8_t* takePixelBlock(uint64_t bytes, uint64_t& capacity) {
    if (!fitsPixelBudget(bytes)) return nullptr;
    if (kept.block && kept.capacity >= bytes) {
        capacity = std::exchange(kept.capacity, 0);
        return std::exchange(kept.block, nullptr);
    }
    auto* block = static_cast<uint8_t*>(allocatePixels(bytes));
    if (!block) return nullptr;
    capacity = bytes;
    return block;
}

void giveBackPixelBlock(uint8_t* block, uint64_t capacity) {
    if (!block) return;
    if (capacity > kept.capacity) {
        std::swap(kept.block, block);
        std::swap(kept.capacity, capacity);
    }
    std::free(block);
}

}  // namespace vistrel

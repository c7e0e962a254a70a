#pragma once

#include <cstdint>
#include <memory>

namespace vistrel {

// A fresh block of pixel memory costs a page fault for every page on its first write, which on a
// virtual machine can cost more than decoding into it. So each thread keeps the largest block
// given back on it and hands it out again for the next request it covers: a worker decoding photo
// after photo writes into memory it has already touched. At most one block a thread is kept, and
// it is freed when the thread ends.

// A block of at least `bytes` within the pixel budget, or null with errno = ENOMEM. capacity
// receives the block's real size, which giveBackPixelBlock needs.
uint8_t* takePixelBlock(uint64_t bytes, uint64_t& capacity);
// Gives back a block from takePixelBlock, on any thread. Null does nothing.
void giveBackPixelBlock(uint8_t* block, uint64_t capacity);

// Owns a block from takePixelBlock; gives it back when it goes.
struct GiveBackPixelBlock {
    uint64_t capacity = 0;
    void operator()(uint8_t* block) const { giveBackPixelBlock(block, capacity); }
};
using CachedPixelBlock = std::unique_ptr<uint8_t[], GiveBackPixelBlock>;

// takePixelBlock as an owner; empty, with errno = ENOMEM, when the budget refuses the block.
inline CachedPixelBlock takeCachedPixelBlock(uint64_t bytes) {
    uint64_t capacity = 0;
    uint8_t* block = takePixelBlock(bytes, capacity);
    return CachedPixelBlock(block, GiveBackPixelBlock{capacity});
}

}  // namespace vistrel

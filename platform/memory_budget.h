#pragma once

#include <cstdint>

namespace vistrel {

// Linux overcommits memory: a huge pixel block would "succeed" and the process would be killed
// once the decoder writes it. So each decode slot (one per processor) has a budget of half the
// physical memory divided by the number of slots, and a decode whose peak would exceed it is
// refused up front as an allocation failure (ENOMEM). A decode's peak is everything it holds at
// once: the file's bytes when it reads them whole, the pixel block, the library's working copies.
// The environment variable VISTREL_DECODE_BUDGET_MB, read once, can make the budget smaller.

// The most memory, in bytes, that one decode may hold at once.
uint64_t pixelBudget();
// Bytes of a width x height block of 4-byte pixels, in 64 bits; 0 for negative sizes.
uint64_t pixelBlockBytes(int64_t width, int64_t height);
// True when a block of this many bytes is within the budget; otherwise errno = ENOMEM.
bool fitsPixelBudget(uint64_t bytes);
// malloc within the budget: null with errno = ENOMEM when over it or when malloc fails.
// The block is released with free().
void* allocatePixels(uint64_t bytes);

}  // namespace vistrel

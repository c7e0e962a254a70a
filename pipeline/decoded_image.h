#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/memory_budget.h"
#include "platform/pixel_block_cache.h"

namespace vistrel {

// A decoded picture: width x height pixels of 4 bytes R, G, B, A, rows top to bottom. The pixel
// block is freed with the image: back to malloc when it came from there (the libraries allocate
// it so), back to the thread's block cache when it came from there.
struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* pixels = nullptr;
    // The decoder met damage it could carry on after: the rows it could not decode show the tile
    // background.
    bool damaged = false;

    DecodedImage() = default;
    // Takes a block from malloc.
    DecodedImage(int32_t w, int32_t h, uint8_t* block) : width(w), height(h), pixels(block) {}
    // A block for w x h pixels from the thread's block cache; pixels is null, with errno = ENOMEM,
    // when the budget refuses it.
    static DecodedImage withCachedBlock(int32_t w, int32_t h) {
        DecodedImage image(w, h, nullptr);
        image.pixels = takePixelBlock(pixelBlockBytes(w, h), image.cachedCapacity_);
        return image;
    }
    DecodedImage(DecodedImage&& other) noexcept
        : width(other.width),
          height(other.height),
          pixels(std::exchange(other.pixels, nullptr)),
          damaged(other.damaged),
          cachedCapacity_(std::exchange(other.cachedCapacity_, 0)) {}
    DecodedImage& operator=(DecodedImage&& other) noexcept {
        if (this != &other) {
            release();
            width = other.width;
            height = other.height;
            pixels = std::exchange(other.pixels, nullptr);
            damaged = other.damaged;
            cachedCapacity_ = std::exchange(other.cachedCapacity_, 0);
        }
        return *this;
    }
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage() { release(); }

private:
    void release() {
        if (cachedCapacity_ > 0) {
            giveBackPixelBlock(pixels, cachedCapacity_);
        } else {
            std::free(pixels);
        }
    }

    uint64_t cachedCapacity_ = 0;  // 0: the block came from malloc
};

// Every decoder returns the image at full resolution as 8-bit RGBA, or none with errorText
// replaced by the failure's text; on success errorText is left alone.

// The text for a library that reports success with no pixels.
inline constexpr const char* emptyImageText = "The image has no pixels (width or height is 0)";

// The text for a file of no bytes, whatever its format.
inline constexpr const char* emptyFileText = "The file is empty";

// The text for a file too short to hold the pixels its header declares, or that ends inside them.
inline constexpr const char* fileTooShortText = "The file ends before all the pixels of its image";

}  // namespace vistrel

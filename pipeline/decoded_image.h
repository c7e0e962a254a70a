#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

// A decoded picture: width x height pixels of 4 bytes R, G, B, A, rows top to bottom. The pixel
// block comes from malloc (the libraries allocate it so) and is freed with the image.
struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* pixels = nullptr;

    DecodedImage() = default;
    DecodedImage(int32_t w, int32_t h, uint8_t* block) : width(w), height(h), pixels(block) {}
    DecodedImage(DecodedImage&& other) noexcept
        : width(other.width), height(other.height), pixels(std::exchange(other.pixels, nullptr)) {}
    DecodedImage& operator=(DecodedImage&& other) noexcept {
        if (this != &other) {
            std::free(pixels);
            width = other.width;
            height = other.height;
            pixels = std::exchange(other.pixels, nullptr);
        }
        return *this;
    }
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage() { std::free(pixels); }
};

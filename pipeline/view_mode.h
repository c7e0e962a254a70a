#pragma once

#include <cstdint>

// The four ways a tile can show its image; the numbers are the positions in the mode combo.
enum ViewMode : uint32_t {
    CenterCrop = 0,
    CenterCorners = 1,
    FullThumbnail = 2,
    FitWindow = 3,
};

// Tile pixels: rows top to bottom, 4 bytes a pixel in the order B, G, R, A.
inline constexpr uint32_t tileBackground = 0xFFC0C0C0;

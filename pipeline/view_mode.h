#pragma once

#include <cstdint>
#include <ostream>

namespace vistrel {

// The four ways a tile can show its image; the numbers are the positions in the mode combo.
enum class ViewMode : uint32_t {
    CenterCrop = 0,
    CenterCorners = 1,
    FullThumbnail = 2,
    FitWindow = 3,
};
inline constexpr int32_t viewModeCount = 4;

// Whether the mode copies image pixels 1:1 (enlarged by the pixel zoom).
inline constexpr bool isOneToOne(ViewMode mode) {
    return mode == ViewMode::CenterCrop || mode == ViewMode::CenterCorners;
}

inline std::ostream& operator<<(std::ostream& out, ViewMode mode) {
    return out << static_cast<uint32_t>(mode);
}

// Tile pixels: rows top to bottom, 4 bytes a pixel in the order B, G, R, A.
inline constexpr uint32_t tileBackground = 0xFFC0C0C0;

}  // namespace vistrel

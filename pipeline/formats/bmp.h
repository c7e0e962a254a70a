#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/header_claims.h"

namespace vistrel {

// The BMPs that stb_image gets wrong or refuses: palette images (1, 4 and 8 bits, with the 3-byte
// palette entries of OS/2 1.x or the 4-byte ones of Windows, raw or RLE4/RLE8 compressed), raw
// 16-bit (5-5-5) and 24-bit images and 16 and 32-bit images with their own channel masks (5-6-5)
// with a palette before their pixels, and every OS/2 2.x file (a header of 16 to 64 bytes, of
// which the short form holds only size and depth). stb_image reads the rest.
bool bmpNeedsOwnReader(const FileHead& head);

// Reads such a file from its start as 8-bit opaque RGBA. Indices beyond the palette show its
// first colour; pixels an RLE stream skips or leaves out show the first colour too. A raw image
// the file is too short for fails before anything is allocated.
std::optional<DecodedImage> readBmp(std::FILE* file, uint64_t fileSize, std::string& errorText);

}  // namespace vistrel

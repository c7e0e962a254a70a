#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/header_claims.h"

namespace vistrel {

// BMP, GIF and TGA as stb_image reads them, tried in its order. None when the head is none of
// these or a header stb_image refuses by itself before allocating.
std::optional<HeaderClaim> stbHeaderClaim(const FileHead& head);

// A BMP whose palette size, as stb_image derives it from the pixel-data offset, is negative: the
// offset lies inside the header, and the palette would be read from memory never written.
bool bmpOffsetInsideHeader(const FileHead& head);

// The most pixels a GIF LZW stream of this many bytes can produce with codes of at least
// codeBits bits (each code after a clear adds at most one pixel to the longest string so far).
uint64_t mostGifPixels(uint64_t dataBytes, unsigned codeBits);

// Every extension without a decoder of its own: BMP, GIF and TGA through stb_image, PSD and the
// BMPs stb_image gets wrong through their own readers (psd.h, bmp.h), chosen by the content;
// anything else fails as an unknown type.
std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText);

}  // namespace vistrel

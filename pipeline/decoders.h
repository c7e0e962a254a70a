#pragma once

#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// One decoder per library. Each returns the image at full resolution as 8-bit RGBA, or none with
// errorText replaced by the failure's text; on success errorText is left alone.
std::optional<DecodedImage> decodeJpeg(const std::string& path, std::string& errorText);
std::optional<DecodedImage> decodePng(const std::string& path, std::string& errorText);
std::optional<DecodedImage> decodeTiff(const std::string& path, std::string& errorText);
// decodeTiff made upright for a tile when request.autoRotate asks, as the file's orientation tag
// says (LibTIFF's RGBA reader applies the mirrors among them itself, always).
std::optional<TileImage> decodeTiffForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText);
// Every other extension: BMP, GIF and TGA through stb_image, PSD and the BMPs stb_image gets wrong
// through their own readers, chosen by the content; anything else fails as an unknown type.
std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText);

// The text for a library that reports success with no pixels.
inline constexpr const char* emptyImageText = "The image has no pixels (width or height is 0)";

// The text for a file too short to hold the pixels its header declares, or that ends inside them.
inline constexpr const char* fileTooShortText = "The file ends before all the pixels of its image";

}  // namespace vistrel

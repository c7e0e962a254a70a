#pragma once

#include <optional>
#include <string>

#include "pipeline/decoded_image.h"

// One decoder per library. Each returns the image at full resolution as 8-bit RGBA, or none with
// errorText replaced by the failure's text; on success errorText is left alone.
std::optional<DecodedImage> decodeJpeg(const std::string& path, std::string& errorText);
std::optional<DecodedImage> decodePng(const std::string& path, std::string& errorText);
std::optional<DecodedImage> decodeTiff(const std::string& path, std::string& errorText);
// Every other extension: BMP, GIF, PSD, TGA and the rest that stb_image knows.
std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText);

// The text for a library that reports success with no pixels.
inline constexpr const char* emptyImageText = "The image has no pixels (width or height is 0)";

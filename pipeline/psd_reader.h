#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"

namespace vistrel {

// Reads the composite image of a PSD file (RGB colour mode, 8 or 16 bits a channel, raw or RLE)
// from its start, as 8-bit RGBA: the first three channels are colour, a fourth is alpha (missing
// ones are 0, alpha 255), a 16-bit sample keeps its high byte. Partly transparent pixels have the
// format's white matte taken out. A file that ends before its pixels fails, nothing is guessed.
std::optional<DecodedImage> readPsd(std::FILE* file, uint64_t fileSize, std::string& errorText);

}  // namespace vistrel

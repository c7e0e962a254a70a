#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"

namespace vistrel {

// Reads the composite image of a PSD file (greyscale, RGB or CMYK colour mode, 8 or 16 bits a
// channel, raw or RLE) from its start, as 8-bit RGBA: the colour channels, then alpha when there
// is one more (else 255); a 16-bit sample keeps its high byte; CMYK's inverted inks are multiplied
// by their black. Partly transparent pixels have the
// format's white matte taken out. A file that ends before its pixels fails, nothing is guessed.
std::optional<DecodedImage> readPsd(std::FILE* file, uint64_t fileSize, std::string& errorText);

}  // namespace vistrel

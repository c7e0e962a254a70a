#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/header_claims.h"

namespace vistrel {

// PNG as LodePNG decodes it to 8-bit RGBA: None when the header cannot be read (LodePNG then
// reports why). The file's own bytes, held during the decode, are included in the peak.
std::optional<HeaderClaim> pngHeaderClaim(const uint8_t* file, size_t size);

// PNG through LodePNG, converted to 8-bit RGBA, its CRC and Adler-32 checked.
std::optional<DecodedImage> decodePng(const std::string& path, std::string& errorText);

}  // namespace vistrel

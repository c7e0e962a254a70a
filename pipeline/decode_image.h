#pragma once

#include <optional>
#include <string>

#include "pipeline/decoded_image.h"

// Decodes the file with the decoder that its extension selects (ASCII case ignored): ".tif" and
// ".tiff" LibTIFF, ".png" LodePNG, ".jpg" and ".jpeg" TurboJPEG, anything else stb_image. The
// content plays no part in the choice. On failure returns none and replaces errorText.
std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText);

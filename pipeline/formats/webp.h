#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/decoded_image.h"
#include "pipeline/header_claims.h"

namespace vistrel {

// A WebP file as its headers describe it (WebPGetFeatures and, for animations, the demuxer).
struct WebpHead {
    int64_t width = 0;  // of the picture shown: the canvas of an animation
    int64_t height = 0;
    int64_t frameWidth = 0;  // of the bitstream decoded: the first frame of an animation
    int64_t frameHeight = 0;
    bool lossless = false;
    bool hasAlpha = false;
    uint64_t fileBytes = 0;  // held in memory throughout
};

// The most memory libwebp holds at once to decode the picture into an RGBA block, the block and
// the file included. None for a picture without pixels.
std::optional<HeaderClaim> webpHeaderClaim(const WebpHead& head);

// WebP through libwebp as 8-bit RGBA with straight alpha; an animation shows its first frame on
// a transparent canvas.
std::optional<DecodedImage> decodeWebp(const std::string& path, std::string& errorText);

}  // namespace vistrel

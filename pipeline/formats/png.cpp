#include "pipeline/formats/png.h"

#include <lodepng.h>

#include <algorithm>
#include <cstring>

#include "pipeline/header_claims.h"
#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

// Deflate's best ratio: a 258-byte match in two bits.
constexpr uint64_t deflateMostBytesPerByte = 1032;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct PngState {
    LodePNGState state;
    PngState() { lodepng_state_init(&state); }
    ~PngState() { lodepng_state_cleanup(&state); }
};

// LodePNG's own text for a code, except where this build of the library words a failure
// differently from what Vistrel has always shown.
std::string pngErrorText(unsigned code) {
    if (code == 48) return "empty input or file doesn't exist";
    return widenText(lodepng_error_text(code));
}

}  // namespace

std::optional<HeaderClaim> pngHeaderClaim(const uint8_t* file, size_t size) {
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned width = 0, height = 0;
    const unsigned error = lodepng_inspect(&width, &height, &state, file, size);
    const LodePNGColorMode color = state.info_png.color;
    const bool converts = !(color.colortype == LCT_RGBA && color.bitdepth == 8);
    const uint64_t bits = lodepng_get_bpp(&color);
    lodepng_state_cleanup(&state);
    if (error != 0) return std::nullopt;

    const uint64_t pixels = uint64_t(width) * height;
    HeaderClaim claim{width, height, 0, UINT64_MAX};
    if (pixels > uint64_t(1) << 40) return claim;  // beyond any budget; the sums below would wrap
    const uint64_t raw = ceilDiv(uint64_t(width) * bits, 8) * height;
    // Filter bytes, and for interlaced images those of every pass and its padding.
    const uint64_t scanlines = raw + 4 * (uint64_t(height) + 8);
    uint64_t idat = 0;
    for (size_t at = 8; at + 12 <= size;) {
        const uint64_t length = be32(file + at);
        if (std::memcmp(file + at + 4, "IDAT", 4) == 0)
            idat += std::min<uint64_t>(length, size - at - 8);
        at += std::min<uint64_t>(length + 12, size);
    }
    claim.leastFileBytes = (size - std::min<uint64_t>(idat, size)) +
                           ceilDiv(pixels * bits / 8, deflateMostBytesPerByte);
    // The file stays in memory throughout; then the compressed data beside the inflated rows,
    // the rows beside the unfiltered image, the image beside its 8-bit RGBA conversion.
    claim.peakBytes =
        size + std::max({size + scanlines, scanlines + raw, converts ? raw + pixels * 4 : 0});
    return claim;
}

std::optional<DecodedImage> decodePng(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText, pngSignature);
    if (!file) return std::nullopt;
    // LodePNG allocates its buffers itself: a header that claims more than the budget allows, or
    // more pixels than its compressed data could ever hold, is refused before it gets the chance.
    const std::optional<HeaderClaim> claim = pngHeaderClaim(file->data.get(), file->size);
    if (claim && !claimAllowsDecode(*claim, file->size, errorText)) return std::nullopt;
    PngState decoder;  // defaults: colour conversion to 8-bit RGBA, CRC and Adler-32 checked
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    const unsigned error =
        lodepng_decode(&pixels, &width, &height, &decoder.state, file->data.get(), file->size);
    file.reset();
    DecodedImage image(int32_t(width), int32_t(height), pixels);
    if (error != 0) {
        errorText = pngErrorText(error);
        return std::nullopt;
    }
    if (width == 0 || height == 0 || !pixels) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    return image;
}

}  // namespace vistrel

#include <lodepng.h>

#include "pipeline/decoders.h"
#include "pipeline/header_claims.h"
#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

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

std::optional<DecodedImage> decodePng(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText, pngSignature);
    if (!file) return std::nullopt;
    // LodePNG allocates its buffers itself: a header that claims more than the budget allows, or
    // more pixels than its compressed data could ever hold, is refused before it gets the chance.
    if (const std::optional<HeaderClaim> claim = pngHeaderClaim(file->data.get(), file->size)) {
        if (!fitsPixelBudget(claim->peakBytes)) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        if (file->size < claim->leastFileBytes) {
            errorText = fileTooShortText;
            return std::nullopt;
        }
    }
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

#include <lodepng.h>

#include "pipeline/decoders.h"
#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace {

struct PngState {
    LodePNGState state;
    PngState() { lodepng_state_init(&state); }
    ~PngState() { lodepng_state_cleanup(&state); }
};

// LodePNG allocates its buffers itself, so a header that claims more pixels than the budget allows
// is refused before it gets the chance. Both the unfiltered rows in the file's own colour type and
// the 8-bit RGBA result must fit.
bool headerFitsBudget(const FileBytes& file) {
    PngState probe;
    unsigned width = 0, height = 0;
    if (lodepng_inspect(&width, &height, &probe.state, file.data.get(), file.size) != 0) {
        return true;  // not readable as a header: the decode itself reports why
    }
    const uint64_t raw = (uint64_t(width) * lodepng_get_bpp(&probe.state.info_png.color) + 7) / 8 *
                             uint64_t(height) +
                         height;
    return fitsPixelBudget(pixelBlockBytes(width, height)) && fitsPixelBudget(raw);
}

// LodePNG's own text for a code, except where this build of the library words a failure
// differently from what Vistrel has always shown.
std::string pngErrorText(unsigned code) {
    if (code == 48) return "empty input or file doesn't exist";
    return widenText(lodepng_error_text(code));
}

}  // namespace

std::optional<DecodedImage> decodePng(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText);
    if (!file) return std::nullopt;
    if (!headerFitsBudget(*file)) {
        errorText = runtimeErrorText();
        return std::nullopt;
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

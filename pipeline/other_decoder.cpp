#include <stb_image.h>

#include <cerrno>
#include <cstdio>

#include "pipeline/decoders.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace {

struct OpenFile {
    FILE* file;
    ~OpenFile() {
        if (file) std::fclose(file);
    }
};

}  // namespace

std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText) {
    OpenFile open{std::fopen(path.c_str(), "rb")};
    if (!open.file) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    // stb_image allocates its pixels itself: a header that claims more than the budget allows is
    // refused before it can. stbi_info_from_file leaves the file where it was.
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_file(open.file, &width, &height, &channels) &&
        !fitsPixelBudget(pixelBlockBytes(width, height))) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    width = height = channels = 0;
    stbi_uc* pixels = stbi_load_from_file(open.file, &width, &height, &channels, 4);
    DecodedImage image(width, height, pixels);
    if (!pixels) {
        errorText = widenText(stbi_failure_reason());
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    return image;
}

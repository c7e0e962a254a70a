#include <turbojpeg.h>

#include "pipeline/decoders.h"
#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace {

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

// The handle's own text: it belongs to this call, whatever other threads are doing.
std::string turboText(tjhandle handle) {
    return widenText(tjGetErrorStr2(handle));
}

}  // namespace

std::optional<DecodedImage> decodeJpeg(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText);
    if (!file) return std::nullopt;
    Decompressor decompressor;
    if (!decompressor.handle) {
        errorText = widenText(tjGetErrorStr2(nullptr));
        return std::nullopt;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor.handle, file->data.get(), file->size, &width, &height,
                            &subsampling, &colorspace) != 0) {
        errorText = turboText(decompressor.handle);
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    DecodedImage image(width, height,
                       static_cast<uint8_t*>(allocatePixels(pixelBlockBytes(width, height))));
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (tjDecompress2(decompressor.handle, file->data.get(), file->size, image.pixels, width,
                      width * 4, height, TJPF_RGBA, 0) != 0) {
        errorText = turboText(decompressor.handle);
        return std::nullopt;
    }
    return image;
}

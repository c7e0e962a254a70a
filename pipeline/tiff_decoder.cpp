#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "pipeline/decoders.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace {

// LibTIFF reports through handlers. They are set per handle here (the library's open options),
// each call passing its own message buffer, so concurrent decodes never see each other's text and
// nothing process-wide is touched.
struct TiffMessage {
    char text[1024] = "TIFF decode error";
};

// The last error wins; the module name that LibTIFF passes is left out.
int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto* message = static_cast<TiffMessage*>(userData);
    std::vsnprintf(message->text, sizeof message->text, format, arguments);
    return 1;  // handled: the process-wide handler (which prints to stderr) is not called
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

struct TiffFile {
    TIFF* tiff;
    ~TiffFile() {
        if (tiff) TIFFClose(tiff);
    }
};

}  // namespace

std::optional<DecodedImage> decodeTiff(const std::string& path, std::string& errorText) {
    TiffMessage message;
    OpenOptions open;
    if (!open.options) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(open.options, keepError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(open.options, ignoreWarning, nullptr);
    // LibTIFF's own buffers (strips, tiles) stay within the same budget as the pixel block.
    const uint64_t budget = pixelBudget();
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        open.options, tmsize_t(budget > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(budget)));

    // Opened here rather than by LibTIFF so that an unopenable file reads "<path>: Cannot open"
    // whatever the reason, instead of LibTIFF's errno wording. Non-blocking: a pipe never stalls.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        errorText = widenText((path + ": Cannot open").c_str());
        return std::nullopt;
    }
    TiffFile file{TIFFFdOpenExt(fd, path.c_str(), "r", open.options)};
    if (!file.tiff) {
        ::close(fd);  // not taken over by LibTIFF when the open fails
        errorText = widenText(message.text);
        return std::nullopt;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    if (width > INT32_MAX || height > INT32_MAX) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    // The RGBA reader holds one strip or tile decoded (one per plane when the samples are stored
    // apart) and its compressed bytes beside the pixel block.
    uint16_t planarConfig = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Limited far beyond any budget, so that the sum below cannot wrap.
    const uint64_t chunk =
        std::min<uint64_t>(uint64_t(1) << 40, TIFFIsTiled(file.tiff) ? TIFFTileSize64(file.tiff)
                                                                     : TIFFStripSize64(file.tiff));
    const uint64_t planes =
        planarConfig == PLANARCONFIG_SEPARATE ? std::clamp<uint64_t>(samples, 1, 4096) : 1;
    struct stat info;
    const uint64_t fileSize =
        fstat(fd, &info) == 0 ? uint64_t(std::max<off_t>(info.st_size, 0)) : 0;
    const uint64_t block = pixelBlockBytes(width, height);
    if (!fitsPixelBudget(block) ||
        !fitsPixelBudget(block + chunk * planes + std::min(fileSize, chunk * planes))) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    DecodedImage image(int32_t(width), int32_t(height),
                       static_cast<uint8_t*>(allocatePixels(block)));
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    // LibTIFF's packed pixels are A << 24 | B << 16 | G << 8 | R: the bytes R, G, B, A in memory.
    // It stops at the first strip or tile it cannot read: carrying on would leave the rest of
    // the block as it was allocated, and report that as the image.
    if (!TIFFReadRGBAImageOriented(file.tiff, width, height,
                                   reinterpret_cast<uint32_t*>(image.pixels), ORIENTATION_TOPLEFT,
                                   1)) {
        errorText = widenText(message.text);
        return std::nullopt;
    }
    return image;
}

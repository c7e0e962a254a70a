#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "pipeline/decoders.h"
#include "pipeline/orientation.h"
#include "pipeline/view_mode.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

using enum ViewMode;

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

// The most decoded bytes a compression makes of one stored byte; 0 where no bound is known (fax
// codes, JPEG, LZMA and the like), which leaves such files to the budget alone.
uint64_t bestRatio(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_LZW:
            return 4096;
        default:
            return 0;
    }
}

// Whether the strips or tiles, as far as they lie inside the file, can hold the image at the
// compression's best ratio: a header may claim any size, the file has to back it.
bool fileCanHoldImage(TIFF* tiff, uint32_t height, uint64_t fileSize) {
    uint16_t compression = COMPRESSION_NONE, planarConfig = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint64_t ratio = bestRatio(compression);
    if (ratio == 0) return true;
    const bool tiled = TIFFIsTiled(tiff);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts) {
        return true;  // LibTIFF reports what is missing
    }
    const uint64_t chunks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // Sums and products in long double: no header can make them wrap.
    long double stored = 0;
    for (uint64_t i = 0; i < chunks; ++i) {
        if (offsets[i] < fileSize) stored += std::min(counts[i], fileSize - offsets[i]);
    }
    const long double planes = planarConfig == PLANARCONFIG_SEPARATE ? samples : 1;
    const long double needed = tiled ? (long double)TIFFTileSize64(tiff) * chunks
                                     : (long double)TIFFScanlineSize64(tiff) * height * planes;
    return stored * ratio >= needed;
}

// What is left to make LibTIFF's pixels upright: its RGBA reader mirrors rows and columns as the
// orientation tag asks but never swaps them (it reads 5 to 8 as 1 to 4), so a mirror about one of
// the diagonals remains for 5 to 8.
int32_t turnLeftByLibTiff(uint16_t tag) {
    switch (validOrientation(tag)) {
        case 5:
        case 7:
            return 5;
        case 6:
        case 8:
            return 7;
        default:
            return 1;
    }
}

// Whether the image holds 32-bit floating-point samples that readFloatRows can read: LibTIFF's
// RGBA reader refuses them all.
bool isFloatImage(TIFF* tiff) {
    uint16_t format = SAMPLEFORMAT_UINT, bits = 1, samples = 1, planarConfig = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
    return format == SAMPLEFORMAT_IEEEFP && bits == 32 && samples >= 1 && samples <= 4 &&
           planarConfig == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff);
}

// Floating-point samples tone-mapped to 8 bits by clamping 0..1 (NaN as 0): one or two samples
// are grey and alpha, three or four RGB and alpha. Rows as stored, then mirrored as LibTIFF's
// RGBA reader mirrors its images (orientations 5 to 8 as 1 to 4), so that the turn that remains
// is the same for every TIFF.
bool readFloatRows(TIFF* tiff, DecodedImage& image, std::string& errorText,
                   const TiffMessage& message) {
    uint16_t samples = 1, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
    const int64_t width = image.width;
    std::unique_ptr<float[]> row(new (std::nothrow) float[size_t(width) * samples]);
    if (!row || uint64_t(TIFFScanlineSize64(tiff)) > uint64_t(width) * samples * 4) {
        errorText = row ? "TIFF decode error" : errorTextFor(ENOMEM);
        return false;
    }
    auto eight = [](float v) { return uint8_t(v > 0 ? (v < 1 ? v * 255 + 0.5f : 255) : 0); };
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, row.get(), uint32_t(y), 0) < 0) {
            errorText = widenText(message.text);
            return false;
        }
        uint8_t* out = image.pixels + int64_t(y) * width * 4;
        for (int64_t x = 0; x < width; ++x, out += 4) {
            const float* p = row.get() + x * samples;
            const bool grey = samples < 3;
            out[0] = eight(p[0]);
            out[1] = grey ? out[0] : eight(p[1]);
            out[2] = grey ? out[0] : eight(p[2]);
            out[3] = samples == 2 || samples == 4 ? eight(p[samples - 1]) : 255;
        }
    }
    const int32_t mirror = validOrientation(orientation);
    std::optional<DecodedImage> mirrored =
        uprightImage(std::move(image), mirror > 4 ? mirror - 4 : mirror);
    image = std::move(*mirrored);  // 1 to 4 turn in place and never fail
    return true;
}

// The image as LibTIFF's RGBA reader gives it. With a request, turn receives what is left to make
// it upright (1 when the request does not ask for it), and the budget counts what the turn needs.
std::optional<DecodedImage> readTiff(const std::string& path, std::string& errorText,
                                     const TileRequest* request, int32_t& turn) {
    turn = 1;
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
    if (request && request->autoRotate) {
        uint16_t tag = ORIENTATION_TOPLEFT;
        TIFFGetField(file.tiff, TIFFTAG_ORIENTATION, &tag);
        turn = turnLeftByLibTiff(tag);
    }
    // A quarter turn of the whole picture copies it; the 1:1 modes copy only their windows, which
    // count when they are made.
    const bool copiesWhole =
        turnsSides(turn) && request->viewMode != CenterCrop && request->viewMode != CenterCorners;
    const uint64_t block = pixelBlockBytes(width, height);
    if (!fitsPixelBudget(block * (copiesWhole ? 2 : 1)) ||
        !fitsPixelBudget(block + chunk * planes + std::min(fileSize, chunk * planes))) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (!fileCanHoldImage(file.tiff, height, fileSize)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(int32_t(width), int32_t(height));
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (isFloatImage(file.tiff)) {
        if (!readFloatRows(file.tiff, image, errorText, message)) return std::nullopt;
        return image;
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

}  // namespace

std::optional<DecodedImage> decodeTiff(const std::string& path, std::string& errorText) {
    int32_t turn = 1;
    return readTiff(path, errorText, nullptr, turn);
}

std::optional<TileImage> decodeTiffForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText) {
    int32_t turn = 1;
    std::optional<DecodedImage> image = readTiff(path, errorText, &request, turn);
    if (!image) return std::nullopt;
    return uprightTileImage(std::move(*image), turn, request, errorText);
}

}  // namespace vistrel

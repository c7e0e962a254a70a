#include "pipeline/formats/tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "pipeline/orientation.h"
#include "pipeline/tile_composer.h"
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

// Whether readReduced can read the image: 8-bit grey (one sample, black or white as 0) or RGB
// (three samples stored together), unsigned, without extra samples, in strips or in tiles whose
// sides hold whole squares of 8. LibTIFF's RGBA reader gives those exactly the stored samples
// (white-is-0 grey inverted), so averaging them here matches averaging its pixels.
bool readsReduced(TIFF* tiff) {
    uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planarConfig = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    if (bits != 8 || format != SAMPLEFORMAT_UINT || extraCount != 0) return false;
    if (TIFFIsTiled(tiff)) {
        uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0 || tileWidth % 8 || tileLength % 8) return false;
    }
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return samples == 1;
        case PHOTOMETRIC_RGB:
            return samples == 3 && planarConfig == PLANARCONFIG_CONTIG;
        default:
            return false;
    }
}

// Sums of the stored samples of each reduction x reduction square, the squares of the last
// column and row holding what remains of the picture. Stored rows arrive in bands (a strip, or
// a row of tiles); an output row is written as soon as its last stored row has been added.
class ReducingReader {
public:
    ReducingReader(DecodedImage& out, uint32_t width, uint32_t height, int32_t reduction,
                   int32_t samples, bool whiteIsZero, uint32_t bandRows)
        : out_(out),
          width_(width),
          height_(height),
          reduction_(uint32_t(reduction)),
          samples_(samples),
          whiteIsZero_(whiteIsZero),
          rowSums_(size_t(out.width) * uint32_t(samples)),
          bandSums_(bandRows / reduction_ + 2),
          sums_(new (std::nothrow) uint32_t[rowSums_ * bandSums_]()) {}

    bool ready() const { return sums_ != nullptr; }
    static uint64_t sumBytes(uint32_t reducedWidth, int32_t samples, uint32_t bandRows,
                             int32_t reduction) {
        return uint64_t(reducedWidth) * uint32_t(samples) * (bandRows / uint32_t(reduction) + 2) *
               sizeof(uint32_t);
    }

    // Adds `columns` stored pixels of row y starting at column x0 (a multiple of the reduction).
    void add(uint32_t y, uint32_t x0, const uint8_t* pixels, uint32_t columns) {
        uint32_t* sum = sums_.get() + (y / reduction_ - firstRow_) * rowSums_ +
                        size_t(x0 / reduction_) * uint32_t(samples_);
        // Whole squares with the reduction fixed, so that the compiler unrolls them; then the
        // square cut short by the picture's right edge.
        const uint32_t whole = columns / reduction_;
        switch (reduction_ * 4 + uint32_t(samples_)) {
            case 2 * 4 + 1:
                addSquares<2, 1>(sum, pixels, whole);
                break;
            case 4 * 4 + 1:
                addSquares<4, 1>(sum, pixels, whole);
                break;
            case 8 * 4 + 1:
                addSquares<8, 1>(sum, pixels, whole);
                break;
            case 2 * 4 + 3:
                addSquares<2, 3>(sum, pixels, whole);
                break;
            case 4 * 4 + 3:
                addSquares<4, 3>(sum, pixels, whole);
                break;
            default:
                addSquares<8, 3>(sum, pixels, whole);
                break;
        }
        sum += size_t(whole) * uint32_t(samples_);
        for (uint32_t x = whole * reduction_; x < columns; ++x) {
            for (int32_t c = 0; c < samples_; ++c) sum[c] += pixels[x * uint32_t(samples_) + c];
        }
    }

    // Writes every output row whose stored rows all lie above `bottom`, and keeps the one still
    // open for the next band.
    void finishBand(uint32_t bottom) {
        const uint32_t r = reduction_;
        const uint32_t done = bottom >= height_ ? uint32_t(out_.height) : bottom / r;
        for (uint32_t row = firstRow_; row < done; ++row) {
            const uint32_t* sum = sums_.get() + (row - firstRow_) * rowSums_;
            const uint32_t rows = std::min(r, height_ - row * r);
            uint8_t* pixel = out_.pixels + size_t(row) * uint32_t(out_.width) * 4;
            for (uint32_t column = 0; column < uint32_t(out_.width); ++column, pixel += 4) {
                const uint32_t count = rows * std::min(r, width_ - column * r);
                if (samples_ == 1) {
                    // White as 0 averages the inverted samples, rounded as the others are.
                    const uint32_t total = whiteIsZero_ ? count * 255 - *sum : *sum;
                    pixel[0] = pixel[1] = pixel[2] = uint8_t((total + count / 2) / count);
                    ++sum;
                } else {
                    for (int32_t c = 0; c < 3; ++c, ++sum) {
                        pixel[c] = uint8_t((*sum + count / 2) / count);
                    }
                }
                pixel[3] = 255;
            }
        }
        if (done == firstRow_) return;  // the open row goes on in the next band
        // The row begun but not ended (at most one) moves to the front; the rest starts at 0.
        const uint32_t open = (bottom + r - 1) / r - done;
        if (open > 0) {
            std::memcpy(sums_.get(), sums_.get() + (done - firstRow_) * rowSums_,
                        rowSums_ * sizeof(uint32_t));
        }
        std::fill(sums_.get() + open * rowSums_, sums_.get() + bandSums_ * rowSums_, 0u);
        firstRow_ = done;
    }

private:
    template <uint32_t r, uint32_t samples>
    static void addSquares(uint32_t* sum, const uint8_t* pixels, uint32_t squares) {
        for (uint32_t q = 0; q < squares; ++q, sum += samples, pixels += r * samples) {
            for (uint32_t c = 0; c < samples; ++c) {
                uint32_t s = 0;
                for (uint32_t i = 0; i < r; ++i) s += pixels[i * samples + c];
                sum[c] += s;
            }
        }
    }

    DecodedImage& out_;
    uint32_t width_, height_, reduction_;
    int32_t samples_;
    bool whiteIsZero_;
    size_t rowSums_;   // sums in one output row
    size_t bandSums_;  // output rows the sums hold: those one band of stored rows can touch
    std::unique_ptr<uint32_t[]> sums_;
    uint32_t firstRow_ = 0;  // the output row the sums begin with
};

// The stored picture (unmirrored, unturned) with each reduction x reduction square averaged into
// one pixel, for a file readsReduced accepts. None where memory is refused or any strip or tile
// cannot be read: the caller then reads the file as a whole, which reports the failure as always.
std::optional<DecodedImage> readReduced(TIFF* tiff, uint32_t width, uint32_t height,
                                        int32_t reduction, uint64_t fileSize) {
    uint16_t samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool tiled = TIFFIsTiled(tiff);
    uint32_t bandRows = 0, tileWidth = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &bandRows);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &bandRows);
        bandRows = std::min(bandRows, height);
    }
    // The most stored rows one band adds: a tile may reach past the picture's last row.
    const uint32_t bandCapacity = std::min(bandRows, height);
    const uint64_t chunk = uint64_t(tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    const uint32_t reducedWidth = (width + uint32_t(reduction) - 1) / uint32_t(reduction);
    const uint32_t reducedHeight = (height + uint32_t(reduction) - 1) / uint32_t(reduction);
    // The reduced block, the sums, one decoded chunk here and LibTIFF's compressed copy of it.
    const uint64_t held = pixelBlockBytes(reducedWidth, reducedHeight) +
                          ReducingReader::sumBytes(reducedWidth, samples, bandCapacity, reduction) +
                          chunk + std::min(fileSize, chunk);
    if (bandRows == 0 || chunk == 0 || !fitsPixelBudget(held)) return std::nullopt;
    DecodedImage image =
        DecodedImage::withCachedBlock(int32_t(reducedWidth), int32_t(reducedHeight));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
    ReducingReader reader(image, width, height, reduction, samples,
                          photometric == PHOTOMETRIC_MINISWHITE, bandCapacity);
    if (!image.pixels || !buffer || !reader.ready()) return std::nullopt;
    const uint64_t rowBytes = uint64_t(width) * samples;
    if (tiled) {
        const uint64_t tileRowBytes = uint64_t(tileWidth) * samples;
        for (uint32_t top = 0; top < height; top += bandRows) {
            const uint32_t rows = std::min(bandRows, height - top);
            for (uint32_t left = 0; left < width; left += tileWidth) {
                if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0), buffer.get(),
                                        tmsize_t(chunk)) != tmsize_t(chunk)) {
                    return std::nullopt;
                }
                const uint32_t columns = std::min(tileWidth, width - left);
                for (uint32_t y = 0; y < rows; ++y) {
                    reader.add(top + y, left, buffer.get() + y * tileRowBytes, columns);
                }
            }
            reader.finishBand(top + rows);
        }
    } else {
        for (uint32_t top = 0, strip = 0; top < height; top += bandRows, ++strip) {
            const uint32_t rows = std::min(bandRows, height - top);
            const tmsize_t got = TIFFReadEncodedStrip(tiff, strip, buffer.get(), tmsize_t(chunk));
            if (got < 0 || uint64_t(got) < rows * rowBytes) return std::nullopt;
            for (uint32_t y = 0; y < rows; ++y) {
                reader.add(top + y, 0, buffer.get() + y * rowBytes, width);
            }
            reader.finishBand(top + rows);
        }
    }
    return image;
}

// How readTiff's pixels relate to the picture.
struct TiffPixels {
    int32_t turn = 1;       // what is left to make them upright (1: the request does not ask)
    int32_t reduction = 1;  // > 1: read reduced, unmirrored, and turn is the whole orientation
    int32_t width = 0;      // of the stored picture
    int32_t height = 0;
    bool grey = false;  // read reduced from one sample a pixel
};

// The image as LibTIFF's RGBA reader gives it, or for a thumbnail mode's request the stored
// picture read reduced where the drawn size allows. With a request, the budget counts what the
// turn needs.
std::optional<DecodedImage> readTiff(const std::string& path, std::string& errorText,
                                     const TileRequest* request, TiffPixels& read) {
    int32_t& turn = read.turn;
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
    read.width = int32_t(width);
    read.height = int32_t(height);
    if (request && request->viewMode != CenterCrop && request->viewMode != CenterCorners &&
        readsReduced(file.tiff)) {
        // LibTIFF's mirrors and the turn left after them make up the tag's orientation; without
        // auto-rotation LibTIFF still mirrors, reading 5 to 8 as 1 to 4.
        uint16_t tag = ORIENTATION_TOPLEFT;
        TIFFGetField(file.tiff, TIFFTAG_ORIENTATION, &tag);
        const int32_t whole = validOrientation(tag);
        const int32_t orientation = request->autoRotate || whole <= 4 ? whole : whole - 4;
        const bool sideways = turnsSides(orientation);
        const int32_t reduction = thumbnailReduction(*request, sideways ? read.height : read.width,
                                                     sideways ? read.width : read.height);
        if (reduction > 1) {
            std::optional<DecodedImage> reduced =
                readReduced(file.tiff, width, height, reduction, fileSize);
            if (reduced) {
                turn = orientation;
                read.reduction = reduction;
                read.grey = samples == 1;
                return reduced;
            }
            // Read as a whole instead, which fails, if it does, with its own text.
        }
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
    TiffPixels read;
    return readTiff(path, errorText, nullptr, read);
}

std::optional<TileImage> decodeTiffForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText) {
    TiffPixels read;
    std::optional<DecodedImage> image = readTiff(path, errorText, &request, read);
    if (!image) return std::nullopt;
    if (read.reduction == 1)
        return uprightTileImage(std::move(*image), read.turn, request, errorText);
    std::optional<DecodedImage> upright = uprightImage(std::move(*image), read.turn);
    if (!upright) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    const bool sideways = turnsSides(read.turn);
    TileImage tile =
        reducedTileImage(std::move(*upright), read.reduction, read.turn,
                         sideways ? read.height : read.width, sideways ? read.width : read.height);
    tile.grey = read.grey;
    return tile;
}

}  // namespace vistrel

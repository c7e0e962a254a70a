#include "pipeline/jpeg_decoder.h"

#include <turbojpeg.h>

#include <cstring>
#include <utility>

#include "pipeline/decoders.h"
#include "pipeline/exif_orientation.h"
#include "pipeline/header_claims.h"
#include "pipeline/jpeg_windows.h"
#include "pipeline/orientation.h"
#include "pipeline/read_whole_file.h"
#include "pipeline/tile_composer.h"
#include "pipeline/view_mode.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

using enum ViewMode;

namespace {

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    Decompressor() = default;
    Decompressor(Decompressor&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Decompressor& operator=(Decompressor&&) = delete;
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

// The handle's own text: it belongs to this call, whatever other threads are doing.
std::string turboText(tjhandle handle) {
    return widenText(tjGetErrorStr2(handle));
}

// A file read whole with its decompressor and the size its header gives.
struct JpegFile {
    FileBytes bytes;
    Decompressor decompressor;
    int width = 0;
    int height = 0;
    uint64_t libraryBytes = 0;  // libjpeg's own working memory (JpegClaim)
    bool cmyk = false;          // CMYK or YCCK, decoded as CMYK and converted
    bool inverted = false;      // its ink stored inverted (an Adobe segment)
};

std::optional<JpegFile> openJpeg(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> bytes = readJpegFile(path, errorText);
    if (!bytes) return std::nullopt;
    std::optional<JpegFile> file{std::in_place};
    file->bytes = std::move(*bytes);
    const tjhandle handle = file->decompressor.handle;
    if (!handle) {
        errorText = widenText(tjGetErrorStr2(nullptr));
        return std::nullopt;
    }
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, file->bytes.data.get(), file->bytes.size, &file->width,
                            &file->height, &subsampling, &colorspace) != 0) {
        errorText = turboText(handle);
        return std::nullopt;
    }
    if (file->width <= 0 || file->height <= 0) {
        // A header that "succeeds" without a size met the end of the data or a tables-only
        // stream; the library's warning says which.
        errorText = tjGetErrorCode(handle) == TJERR_WARNING ? turboText(handle) : emptyImageText;
        return std::nullopt;
    }
    // Refused before any pixel is decoded, as other formats are: a whole decode that would exceed
    // the budget (a part of it might fit, but it fails as the whole decode would), and a file too
    // short for its picture, which would otherwise decode for minutes to fail.
    const std::optional<JpegClaim> claim =
        jpegHeaderClaim(file->bytes.data.get(), file->bytes.size);
    if (claim) file->libraryBytes = claim->libraryBytes;
    file->cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    file->inverted = claim && claim->adobe;
    if (!fitsPixelBudget(file->bytes.size + pixelBlockBytes(file->width, file->height) +
                         file->libraryBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (claim && file->bytes.size < claim->leastFileBytes) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    return file;
}

// Four bytes of ink a pixel to R, G, B, A in place: each colour is what its ink and the black leave
// of white.
void inkToRgba(uint8_t* pixels, int64_t count, bool inverted) {
    for (int64_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * 4;
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned left = inverted ? p[c] : 255u - p[c];
            p[c] = uint8_t((left * k + 127) / 255);
        }
        p[3] = 255;
    }
}

// The image at 1 / reduction of its size (ceil), or none with the failure's text. `blocks` pixel
// blocks of that size are held at once afterwards: 2 when a quarter turn copies it.
std::optional<DecodedImage> decompress(JpegFile& file, int reduction, std::string& errorText,
                                       uint64_t blocks = 1) {
    const int width = (file.width + reduction - 1) / reduction;
    const int height = (file.height + reduction - 1) / reduction;
    // The file's bytes and libjpeg's own buffers stay in memory beside the pixels; the library's
    // are gone before a turned copy is made.
    const uint64_t block = pixelBlockBytes(width, height);
    if (!fitsPixelBudget(file.bytes.size + block + file.libraryBytes) ||
        !fitsPixelBudget(blocks * block)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(width, height);
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    // Given the reduced size, the library picks exactly the scale 1 / reduction. Its progress
    // monitor fails a file beyond 500 scans, each of which may cost a pass over the whole image;
    // it stops at a warning, behind which a cut file holds nothing worth decoding.
    const tjhandle handle = file.decompressor.handle;
    const int format = file.cmyk ? TJPF_CMYK : TJPF_RGBA;
    if (tjDecompress2(handle, file.bytes.data.get(), file.bytes.size, image.pixels, width,
                      width * 4, height, format, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) == 0) {
        if (file.cmyk) inkToRgba(image.pixels, int64_t(width) * height, file.inverted);
        return image;
    }
    const std::string text = turboText(handle);
    if (tjGetErrorCode(handle) != TJERR_WARNING) {
        errorText = text;
        return std::nullopt;
    }
    // Shown as other viewers show it: the rows decoded before the damage, the rest in the tile
    // background. Decoded again with libjpeg itself, which tells where the damage came.
    const std::optional<int32_t> held = decodeJpegHeldRows(
        file.bytes.data.get(), file.bytes.size, reduction, file.cmyk, image.pixels, width, height);
    if (!held || *held == 0) {
        errorText = text;
        return std::nullopt;
    }
    if (file.cmyk) inkToRgba(image.pixels, int64_t(width) * height, file.inverted);
    for (int64_t i = int64_t(*held) * width; i < int64_t(width) * height; ++i) {
        std::memcpy(image.pixels + i * 4, &tileBackground, 4);  // the same in either byte order
    }
    image.damaged = true;
    return image;
}

// The largest of 8, 4 and 2 that leaves the part of the image drawn at least twice the size it is
// drawn at in both directions, or 1.
int reductionFor(const TileRequest& request, int width, int height) {
    const int32_t tw = request.tileWidth, th = request.tileHeight;
    PixelRect drawn, part{0, 0, width, height};
    if (request.viewMode == FitWindow) {
        drawn = PixelRect{0, 0, tw, th};
        part = aspectWindow(width, height, float(tw) / float(th));
    } else {
        drawn = thumbnailPlacement(tw, th, width, height);
    }
    for (int reduction = 8; reduction > 1; reduction /= 2) {
        if (int64_t(part.width) >= int64_t(drawn.width) * 2 * reduction &&
            int64_t(part.height) >= int64_t(drawn.height) * 2 * reduction) {
            return reduction;
        }
    }
    return 1;
}

}  // namespace

std::optional<DecodedImage> decodeJpeg(const std::string& path, std::string& errorText) {
    std::optional<JpegFile> file = openJpeg(path, errorText);
    if (!file) return std::nullopt;
    return decompress(*file, 1, errorText);
}

std::optional<TileImage> decodeJpegForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText) {
    std::optional<JpegFile> file = openJpeg(path, errorText);
    if (!file) return std::nullopt;
    // Stored size; the tile is planned on the upright picture.
    const int W = file->width, H = file->height;
    const int32_t orientation =
        request.autoRotate ? exifOrientation(file->bytes.data.get(), file->bytes.size) : 1;
    const bool turned = turnsSides(orientation);
    const int32_t uprightW = turned ? H : W, uprightH = turned ? W : H;
    const bool oneToOne = request.viewMode == CenterCrop || request.viewMode == CenterCorners;
    if (oneToOne) {
        const TilePlan plan =
            planOneToOne(request.viewMode, request.tileWidth, request.tileHeight, uprightW,
                         uprightH, request.cornerOffset, request.cropStep);
        const std::vector<PixelRect> rects =
            planSources(plan, request.tileWidth, request.tileHeight, uprightW, uprightH);
        std::vector<PixelRect> stored;
        for (const PixelRect& r : rects) stored.push_back(storedRect(orientation, W, H, r));
        std::optional<PartialImage> windows =
            decodeJpegWindows(file->bytes.data.get(), file->bytes.size, stored);
        if (windows && orientation != 1) {
            const ImageBands& b = windows->bands;
            int64_t rows = 0;
            for (const ImageBands::Band& band : b.bands) rows += band.rows;
            const uint64_t held = file->bytes.size + pixelBlockBytes(b.columns, rows);
            windows = uprightWindows(b, orientation, rects, held);
            if (!windows) {
                errorText = runtimeErrorText();
                return std::nullopt;
            }
        }
        if (windows) {
            TileImage result;
            result.width = uprightW;
            result.height = uprightH;
            result.windows = std::move(windows);
            return result;
        }
    } else if (const int reduction = reductionFor(request, uprightW, uprightH); reduction > 1) {
        std::string ignored;
        std::optional<DecodedImage> image = decompress(*file, reduction, ignored, turned ? 2 : 1);
        if (image) image = uprightImage(std::move(*image), orientation);
        if (image) {
            TileImage result;
            result.width = uprightW;
            result.height = uprightH;
            result.reduction = reduction;
            // The rounded-up last column or row comes first where the turn mirrors it.
            if (mirrorsUprightX(orientation)) result.shiftX = image->width * reduction - uprightW;
            if (mirrorsUprightY(orientation)) result.shiftY = image->height * reduction - uprightH;
            result.damaged = image->damaged;
            result.image = std::move(*image);
            return result;
        }
        // Any failure of the reduced decode is reported as the full decode reports it.
    }
    std::optional<DecodedImage> image =
        decompress(*file, 1, errorText, turned && !oneToOne ? 2 : 1);
    if (!image) return std::nullopt;
    file.reset();  // the file's bytes are not needed to turn the pixels
    return uprightTileImage(std::move(*image), orientation, request, errorText);
}

}  // namespace vistrel

#include "pipeline/jpeg_decoder.h"

#include <turbojpeg.h>

#include <utility>

#include "pipeline/decoders.h"
#include "pipeline/jpeg_windows.h"
#include "pipeline/read_whole_file.h"
#include "pipeline/tile_composer.h"
#include "pipeline/view_mode.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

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
};

std::optional<JpegFile> openJpeg(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> bytes = readWholeFile(path, errorText, jpegSignature);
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
    return file;
}

// The image at 1 / reduction of its size (ceil), or none with the failure's text.
std::optional<DecodedImage> decompress(JpegFile& file, int reduction, std::string& errorText) {
    const int width = (file.width + reduction - 1) / reduction;
    const int height = (file.height + reduction - 1) / reduction;
    // The file's bytes stay in memory beside the pixels.
    if (!fitsPixelBudget(file.bytes.size + pixelBlockBytes(width, height))) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(width, height);
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    // Given the reduced size, the library picks exactly the scale 1 / reduction.
    if (tjDecompress2(file.decompressor.handle, file.bytes.data.get(), file.bytes.size,
                      image.pixels, width, width * 4, height, TJPF_RGBA, 0) != 0) {
        errorText = turboText(file.decompressor.handle);
        return std::nullopt;
    }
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
    const int W = file->width, H = file->height;
    // An image too large to decode whole fails as it always did, though a part of it would fit.
    if (!fitsPixelBudget(pixelBlockBytes(W, H))) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (request.viewMode == CenterCrop || request.viewMode == CenterCorners) {
        const TilePlan plan = planOneToOne(request.viewMode, request.tileWidth, request.tileHeight,
                                           W, H, request.cornerOffset, request.cropStep);
        std::optional<PartialImage> windows =
            decodeJpegWindows(file->bytes.data.get(), file->bytes.size,
                              planSources(plan, request.tileWidth, request.tileHeight, W, H));
        if (windows) {
            TileImage result;
            result.width = W;
            result.height = H;
            result.windows = std::move(windows);
            return result;
        }
    } else if (const int reduction = reductionFor(request, W, H); reduction > 1) {
        std::string ignored;
        if (std::optional<DecodedImage> image = decompress(*file, reduction, ignored)) {
            TileImage result;
            result.width = W;
            result.height = H;
            result.reduction = reduction;
            result.image = std::move(*image);
            return result;
        }
        // Any failure of the reduced decode is reported as the full decode reports it.
    }
    std::optional<DecodedImage> image = decompress(*file, 1, errorText);
    if (!image) return std::nullopt;
    return TileImage::whole(std::move(*image));
}

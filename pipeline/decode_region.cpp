#include "pipeline/decode_region.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "pipeline/decode_image.h"
#include "pipeline/exif_orientation.h"
#include "pipeline/jpeg_windows.h"
#include "pipeline/orientation.h"
#include "pipeline/read_whole_file.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

struct TurboHandle {
    tjhandle handle = tjInitDecompress();
    TurboHandle() = default;
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;
    ~TurboHandle() {
        if (handle) tjDestroy(handle);
    }
};

bool isJpegPath(const std::string& path) {
    const std::string_view extension = findExtension(fileNameOf(path));
    return equalsIgnoreAsciiCase(extension, ".jpg") || equalsIgnoreAsciiCase(extension, ".jpeg");
}

// The partial decode of a JPEG, or none when anything stands in its way; the whole decode then
// runs and reports what failed.
std::optional<TileImage> jpegRegion(const std::string& path, PixelRect upright, bool autoRotate) {
    std::string ignored;
    std::optional<FileBytes> bytes = readWholeFile(path, ignored, jpegSignature);
    if (!bytes) return std::nullopt;
    TurboHandle turbo;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!turbo.handle || tjDecompressHeader3(turbo.handle, bytes->data.get(), bytes->size, &width,
                                             &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    const int32_t orientation = autoRotate ? exifOrientation(bytes->data.get(), bytes->size) : 1;
    const bool turned = turnsSides(orientation);
    const int32_t uprightW = turned ? height : width, uprightH = turned ? width : height;
    // Clipped to the picture; nothing of it inside leaves nothing to save.
    const int32_t x0 = std::clamp(upright.x, 0, uprightW), y0 = std::clamp(upright.y, 0, uprightH);
    const int32_t x1 =
        int32_t(std::clamp<int64_t>(int64_t(upright.x) + upright.width, 0, uprightW));
    const int32_t y1 =
        int32_t(std::clamp<int64_t>(int64_t(upright.y) + upright.height, 0, uprightH));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const std::vector<PixelRect> rects{PixelRect{x0, y0, x1 - x0, y1 - y0}};
    std::optional<PartialImage> windows = decodeJpegWindows(
        bytes->data.get(), bytes->size, {storedRect(orientation, width, height, rects[0])});
    if (windows && orientation != 1) {
        const ImageBands& b = windows->bands;
        int64_t rows = 0;
        for (const ImageBands::Band& band : b.bands) rows += band.rows;
        windows =
            uprightWindows(b, orientation, rects, bytes->size + pixelBlockBytes(b.columns, rows));
    }
    if (!windows) return std::nullopt;
    TileImage result;
    result.width = uprightW;
    result.height = uprightH;
    result.windows = std::move(windows);
    return result;
}

}  // namespace

TileRequest wholePictureRequest(bool autoRotate) {
    // A thumbnail far larger than any picture: no reduced decode is chosen.
    TileRequest request;
    request.tileWidth = 1 << 20;
    request.tileHeight = 1 << 20;
    request.viewMode = ViewMode::FullThumbnail;
    request.autoRotate = autoRotate;
    return request;
}

std::optional<TileImage> decodeRegion(const std::string& path, PixelRect upright, bool autoRotate,
                                      std::string& errorText) {
    if (isJpegPath(path)) {
        if (std::optional<TileImage> region = jpegRegion(path, upright, autoRotate)) return region;
    }
    return decodeForTile(path, wholePictureRequest(autoRotate), errorText);
}

}  // namespace vistrel

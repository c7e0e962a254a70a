#include "pipeline/decode_image.h"

#include "pipeline/decoders.h"
#include "pipeline/heif_decoder.h"
#include "pipeline/jpeg_decoder.h"
#include "pipeline/raw_decoder.h"
#include "pipeline/webp_decoder.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

bool isTiff(std::string_view extension) {
    return equalsIgnoreAsciiCase(extension, ".tif") || equalsIgnoreAsciiCase(extension, ".tiff");
}

bool isJpeg(std::string_view extension) {
    return equalsIgnoreAsciiCase(extension, ".jpg") || equalsIgnoreAsciiCase(extension, ".jpeg");
}

// HEIF's own names and AVIF, which is HEIF holding AV1: libheif reads all of them.
bool isHeif(std::string_view extension) {
    return equalsIgnoreAsciiCase(extension, ".heic") || equalsIgnoreAsciiCase(extension, ".heif") ||
           equalsIgnoreAsciiCase(extension, ".avif");
}

}  // namespace

std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText) {
    const std::string_view extension = findExtension(fileNameOf(path));
    if (isTiff(extension)) return decodeTiff(path, errorText);
    if (equalsIgnoreAsciiCase(extension, ".png")) return decodePng(path, errorText);
    if (isJpeg(extension)) return decodeJpeg(path, errorText);
    if (isRawExtension(extension)) return decodeRaw(path, errorText);
    if (isHeif(extension)) return decodeHeif(path, false, errorText);
    if (equalsIgnoreAsciiCase(extension, ".webp")) return decodeWebp(path, errorText);
    return decodeOther(path, errorText);
}

std::optional<TileImage> decodeForTile(const std::string& path, const TileRequest& request,
                                       std::string& errorText) {
    const std::string_view extension = findExtension(fileNameOf(path));
    if (isJpeg(extension)) return decodeJpegForTile(path, request, errorText);
    if (isTiff(extension)) return decodeTiffForTile(path, request, errorText);
    if (isRawExtension(extension)) return decodeRawForTile(path, request, errorText);
    // libheif applies HEIF's rotation, mirror and crop itself, or leaves them all.
    std::optional<DecodedImage> image = isHeif(extension)
                                            ? decodeHeif(path, request.autoRotate, errorText)
                                            : decodeImage(path, errorText);
    if (!image) return std::nullopt;
    return TileImage::whole(std::move(*image));
}

}  // namespace vistrel

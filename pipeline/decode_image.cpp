#include "pipeline/decode_image.h"

#include "pipeline/format_table.h"
#include "pipeline/formats/stb.h"
#include "platform/path_rules.h"

namespace vistrel {

std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText) {
    const ImageFormat* format = formatOfName(fileNameOf(path));
    return format ? format->decode(path, errorText) : decodeOther(path, errorText);
}

std::optional<TileImage> decodeForTile(const std::string& path, const TileRequest& request,
                                       std::string& errorText) {
    const ImageFormat* format = formatOfName(fileNameOf(path));
    if (format && format->decodeForTile) return format->decodeForTile(path, request, errorText);
    std::optional<DecodedImage> image = decodeImage(path, errorText);
    if (!image) return std::nullopt;
    return TileImage::whole(std::move(*image));
}

}  // namespace vistrel

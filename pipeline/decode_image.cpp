#include "pipeline/decode_image.h"

#include "pipeline/decoders.h"
#include "platform/path_rules.h"

std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText) {
    const std::string_view extension = findExtension(fileNameOf(path));
    if (equalsIgnoreAsciiCase(extension, ".tif") || equalsIgnoreAsciiCase(extension, ".tiff")) {
        return decodeTiff(path, errorText);
    }
    if (equalsIgnoreAsciiCase(extension, ".png")) return decodePng(path, errorText);
    if (equalsIgnoreAsciiCase(extension, ".jpg") || equalsIgnoreAsciiCase(extension, ".jpeg")) {
        return decodeJpeg(path, errorText);
    }
    return decodeOther(path, errorText);
}

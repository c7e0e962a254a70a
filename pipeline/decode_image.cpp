#include "pipeline/decode_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "pipeline/format_table.h"
#include "pipeline/formats/stb.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

// The formats whose decoders the file goes to (fileFormats), or false with errorText set for an
// empty file, which no decoder would name as such. A file that cannot be read here goes by its
// name, and the decoder reports why it cannot be read.
bool formatsOfFile(const std::string& path, std::vector<const ImageFormat*>& formats,
                   std::string& errorText) {
    uint8_t head[recognisedHeadBytes] = {};
    FileHead fileHead{head, sizeof head, 0};
    bool known = false;
    // Without blocking: a pipe with an image's name must not stall the thread in open().
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            fileHead.fileSize = uint64_t(info.st_size);
            known = pread(fd, head, sizeof head, 0) >= 0;
        } else {
            // A pipe holds no file, and reading it here would take its bytes.
            known = S_ISFIFO(info.st_mode);
        }
    }
    if (fd >= 0) close(fd);
    if (known && fileHead.fileSize == 0) {
        errorText = emptyFileText;
        return false;
    }
    const std::string_view name = fileNameOf(path);
    if (known) {
        formats = fileFormats(name, fileHead);
    } else if (const ImageFormat* named = formatOfName(name)) {
        formats = {named};
    }
    return true;
}

// Each format in turn, as long as the one before refuses the content as not its own: the text of
// the first that takes it as its own and fails is the file's.
template <class Result, class Decode>
std::optional<Result> decodeAsFormats(const std::vector<const ImageFormat*>& formats,
                                      std::string& errorText, Decode decode) {
    for (const ImageFormat* format : formats) {
        std::optional<Result> result = decode(*format);
        if (result || !format->refusesContent || !format->refusesContent(errorText)) return result;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DecodedImage> decodeImage(const std::string& path, std::string& errorText) {
    std::vector<const ImageFormat*> formats;
    if (!formatsOfFile(path, formats, errorText)) return std::nullopt;
    if (formats.empty()) return decodeOther(path, errorText);
    return decodeAsFormats<DecodedImage>(formats, errorText, [&](const ImageFormat& format) {
        return format.decode(path, errorText);
    });
}

std::optional<TileImage> decodeForTile(const std::string& path, const TileRequest& request,
                                       std::string& errorText) {
    std::vector<const ImageFormat*> formats;
    if (!formatsOfFile(path, formats, errorText)) return std::nullopt;
    if (formats.empty()) {
        std::optional<DecodedImage> image = decodeOther(path, errorText);
        if (!image) return std::nullopt;
        return TileImage::whole(std::move(*image));
    }
    const ImageFormat* named = formatOfName(fileNameOf(path));
    return decodeAsFormats<TileImage>(
        formats, errorText, [&](const ImageFormat& format) -> std::optional<TileImage> {
            std::optional<TileImage> tile;
            if (format.decodeForTile) {
                tile = format.decodeForTile(path, request, errorText);
            } else if (std::optional<DecodedImage> image = format.decode(path, errorText)) {
                tile = TileImage::whole(std::move(*image));
            }
            // The user judging the tile learns that the file is not what its name says.
            if (tile && &format != named && !*tile->source) tile->source = format.contentLabel;
            return tile;
        });
}

}  // namespace vistrel

#include "pipeline/formats/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

// After <cstdio>: it needs size_t and FILE declared.
#include <jpeglib.h>

#include "pipeline/exif_orientation.h"
#include "pipeline/header_claims.h"
#include "pipeline/jpeg_exif_thumbnail.h"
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

// libjpeg's header reader with an error manager that jumps back instead of exiting, and with
// warnings kept silent. Lives outside the function that sets the jump point, so a jump skips no
// destructor.
struct JpegHeaderReader {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    std::jmp_buf jump;
};

[[noreturn]] void leaveJpegHeader(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegHeaderReader*>(cinfo->client_data)->jump, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

bool readJpegHeader(JpegHeaderReader& reader, const uint8_t* file, size_t size, JpegClaim& claim) {
    jpeg_decompress_struct& cinfo = reader.cinfo;
    if (setjmp(reader.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    claim.width = cinfo.image_width;
    claim.height = cinfo.image_height;
    // Set up by the first scan header, which jpeg_read_header has read.
    const bool wholeImage = jpeg_has_multiple_scans(&cinfo);
    uint64_t blocks = 0, coefficients = 0, rows = 0;
    const uint64_t mcuColumns =
        ceilDiv(uint64_t(cinfo.image_width), uint64_t(cinfo.max_h_samp_factor) * DCTSIZE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const uint64_t across = comp.width_in_blocks, down = comp.height_in_blocks;
        blocks += across * down;
        coefficients += ceilDiv(across, uint64_t(comp.h_samp_factor)) * comp.h_samp_factor *
                        ceilDiv(down, uint64_t(comp.v_samp_factor)) * comp.v_samp_factor *
                        sizeof(JBLOCK);
        // Its samples of an MCU row with the context rows above and below, and their upsampled
        // copy: four MCU rows of the full width at most.
        rows += mcuColumns * uint64_t(cinfo.max_h_samp_factor) * DCTSIZE *
                uint64_t(cinfo.max_v_samp_factor) * DCTSIZE * 4;
    }
    claim.libraryBytes = rows + (wholeImage ? coefficients : 0);
    claim.multiScan = wholeImage;
    claim.adobe = cinfo.saw_Adobe_marker;
    claim.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!cinfo.arith_code) {
        const uint64_t headers = size - cinfo.src->bytes_in_buffer;
        claim.leastFileBytes = headers + ceilDiv(blocks, 8);
    }
    return true;
}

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

// JPEG data in memory (a file read whole, or a preview inside another file) with its
// decompressor and the size its header gives.
struct JpegFile {
    FileBytes bytes;  // the file's own bytes when they were read here
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint64_t held = 0;  // what stays in memory beside the pixels: the data and the caller's share
    Decompressor decompressor;
    int width = 0;
    int height = 0;
    uint64_t libraryBytes = 0;  // libjpeg's own working memory (JpegClaim)
    bool cmyk = false;          // CMYK or YCCK, decoded as CMYK and converted
    bool inverted = false;      // its ink stored inverted (an Adobe segment)
    bool multiScan = false;     // decoded by libjpeg itself, which can be stopped between rows
    // TurboJPEG warned in the headers (stray bytes between segments, an unknown JFIF revision),
    // where no pixel is lost, or cannot name the sampling: libjpeg itself decodes the file, and
    // only a warning in the data marks it damaged.
    bool byLibjpeg = false;
};

std::optional<JpegFile> openJpegData(const uint8_t* data, size_t size, uint64_t heldBytes,
                                     std::string& errorText) {
    std::optional<JpegFile> file{std::in_place};
    file->data = data;
    file->size = size;
    file->held = size + heldBytes;
    const tjhandle handle = file->decompressor.handle;
    if (!handle) {
        errorText = widenText(tjGetErrorStr2(nullptr));
        return std::nullopt;
    }
    int subsampling = 0, colorspace = 0;
    const bool headerRead = tjDecompressHeader3(handle, data, size, &file->width, &file->height,
                                                &subsampling, &colorspace) == 0;
    const bool headerWarned = !headerRead && tjGetErrorCode(handle) == TJERR_WARNING;
    const std::optional<JpegClaim> claim = jpegHeaderClaim(data, size);
    if (!headerRead && !headerWarned) {
        // Sampling factors TurboJPEG has no name for ("Could not determine subsampling type")
        // are libjpeg's to decode; any other refusal libjpeg shares.
        if (!claim) {
            errorText = turboText(handle);
            return std::nullopt;
        }
        file->width = int(claim->width);
        file->height = int(claim->height);
        colorspace = claim->cmyk ? TJCS_CMYK : TJCS_RGB;
    }
    if (file->width <= 0 || file->height <= 0) {
        // A header that "succeeds" without a size met the end of the data or a tables-only
        // stream; the library's warning says which.
        errorText = tjGetErrorCode(handle) == TJERR_WARNING ? turboText(handle) : emptyImageText;
        return std::nullopt;
    }
    file->byLibjpeg = !headerRead;
    // Refused before any pixel is decoded, as other formats are: a whole decode that would exceed
    // the budget (a part of it might fit, but it fails as the whole decode would), and a file too
    // short for its picture, which would otherwise decode for minutes to fail.
    if (claim) file->libraryBytes = claim->libraryBytes;
    file->cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    file->inverted = claim && claim->adobe;
    file->multiScan = claim && claim->multiScan;
    if (!fitsPixelBudget(file->held + pixelBlockBytes(file->width, file->height) +
                         file->libraryBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (claim && size < claim->leastFileBytes) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    return file;
}

std::optional<JpegFile> openJpeg(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> bytes = readJpegFile(path, errorText);
    if (!bytes) return std::nullopt;
    std::optional<JpegFile> file = openJpegData(bytes->data.get(), bytes->size, 0, errorText);
    if (file) file->bytes = std::move(*bytes);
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
    if (!fitsPixelBudget(file.held + block + file.libraryBytes) ||
        !fitsPixelBudget(blocks * block)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(width, height);
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    std::optional<HeldRows> held;
    if (file.multiScan || file.byLibjpeg) {
        // Each scan may cost a pass over the whole image, so libjpeg runs under a watch that
        // bounds the scans and their work and gives up when the decode is cancelled.
        held = decodeJpegHeldRows(file.data, file.size, reduction, file.cmyk, image.pixels, width,
                                  height, errorText);
        if (!held) return std::nullopt;
        if (!held->dataWarned) {
            if (file.cmyk) inkToRgba(image.pixels, int64_t(width) * height, file.inverted);
            return image;
        }
    } else {
        // Given the reduced size, the library picks exactly the scale 1 / reduction. It stops at
        // a warning, behind which a cut file holds nothing worth decoding.
        const tjhandle handle = file.decompressor.handle;
        const int format = file.cmyk ? TJPF_CMYK : TJPF_RGBA;
        if (tjDecompress2(handle, file.data, file.size, image.pixels, width, width * 4, height,
                          format, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) == 0) {
            if (file.cmyk) inkToRgba(image.pixels, int64_t(width) * height, file.inverted);
            return image;
        }
        const std::string text = turboText(handle);
        if (tjGetErrorCode(handle) != TJERR_WARNING) {
            errorText = text;
            return std::nullopt;
        }
        // Shown as other viewers show it: the rows decoded before the damage, the rest in the
        // tile background. Decoded again with libjpeg itself, which tells where the damage came.
        std::string ignored;
        held = decodeJpegHeldRows(file.data, file.size, reduction, file.cmyk, image.pixels, width,
                                  height, ignored);
        if (!held) {
            errorText = text;
            return std::nullopt;
        }
        held->text = text;
    }
    if (held->rows == 0) {
        errorText = held->text;
        return std::nullopt;
    }
    if (file.cmyk) inkToRgba(image.pixels, int64_t(width) * height, file.inverted);
    for (int64_t i = int64_t(held->rows) * width; i < int64_t(width) * height; ++i) {
        std::memcpy(image.pixels + i * 4, &tileBackground, 4);  // the same in either byte order
    }
    image.damaged = true;
    return image;
}

// The tile's pixels of an open JPEG stored in this orientation (1 when it is not to be turned).
std::optional<TileImage> jpegTile(std::optional<JpegFile>& file, int32_t orientation,
                                  const TileRequest& request, std::string& errorText) {
    // Stored size; the tile is planned on the upright picture.
    const int W = file->width, H = file->height;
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
            decodeJpegWindows(file->data, file->size, stored,
                              request.restLater ? JpegRest::Left : JpegRest::ReadThrough);
        if (windows && orientation != 1) {
            const ImageBands& b = windows->bands;
            int64_t rows = 0;
            for (const ImageBands::Band& band : b.bands) rows += band.rows;
            const uint64_t held = file->held + pixelBlockBytes(b.columns, rows);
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
            result.restUnchecked = request.restLater;
            return result;
        }
    } else if (std::optional<TileImage> small =
                   request.restLater ? exifThumbnailTile(file->data, file->size, file->held,
                                                         orientation, request, uprightW, uprightH)
                                     : std::nullopt) {
        return small;
    } else if (const int reduction = thumbnailReduction(request, uprightW, uprightH);
               reduction > 1) {
        std::string ignored;
        std::optional<DecodedImage> image = decompress(*file, reduction, ignored, turned ? 2 : 1);
        if (image) image = uprightImage(std::move(*image), orientation);
        if (image) {
            return reducedTileImage(std::move(*image), reduction, orientation, uprightW, uprightH);
        }
        // Any failure of the reduced decode is reported as the full decode reports it.
    }
    std::optional<DecodedImage> image =
        decompress(*file, 1, errorText, turned && !oneToOne ? 2 : 1);
    if (!image) return std::nullopt;
    file.reset();  // the file's bytes are not needed to turn the pixels
    return uprightTileImage(std::move(*image), orientation, request, errorText);
}

}  // namespace

std::optional<JpegClaim> jpegHeaderClaim(const uint8_t* file, size_t size) {
    auto reader = std::make_unique<JpegHeaderReader>();
    reader->cinfo.err = jpeg_std_error(&reader->error);
    reader->cinfo.client_data = reader.get();  // kept by jpeg_create_decompress
    reader->error.error_exit = leaveJpegHeader;
    reader->error.output_message = ignoreJpegMessage;
    JpegClaim claim;
    const bool read = readJpegHeader(*reader, file, size, claim);
    jpeg_destroy_decompress(&reader->cinfo);
    if (!read) return std::nullopt;
    return claim;
}

std::optional<DecodedImage> decodeJpeg(const std::string& path, std::string& errorText) {
    std::optional<JpegFile> file = openJpeg(path, errorText);
    if (!file) return std::nullopt;
    return decompress(*file, 1, errorText);
}

std::optional<TileImage> decodeJpegForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText) {
    std::optional<JpegFile> file = openJpeg(path, errorText);
    if (!file) return std::nullopt;
    const int32_t orientation = request.autoRotate ? exifOrientation(file->data, file->size) : 1;
    return jpegTile(file, orientation, request, errorText);
}

std::optional<TileImage> decodeJpegDataForTile(const uint8_t* data, size_t size,
                                               int32_t orientation, const TileRequest& request,
                                               uint64_t heldBytes, std::string& errorText) {
    std::optional<JpegFile> file = openJpegData(data, size, heldBytes, errorText);
    if (!file) return std::nullopt;
    // The later check reads the file named by the tile's path, which holds more than this JPEG.
    TileRequest checked = request;
    checked.restLater = false;
    return jpegTile(file, validOrientation(orientation), checked, errorText);
}

std::optional<DecodedImage> decodeJpegData(const uint8_t* data, size_t size, uint64_t heldBytes,
                                           std::string& errorText) {
    std::optional<JpegFile> file = openJpegData(data, size, heldBytes, errorText);
    if (!file) return std::nullopt;
    return decompress(*file, 1, errorText);
}

bool jpegDataSize(const uint8_t* data, size_t size, int& width, int& height) {
    Decompressor decompressor;
    int subsampling = 0, colorspace = 0;
    return decompressor.handle &&
           tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling,
                               &colorspace) == 0 &&
           width > 0 && height > 0;
}

std::optional<TileImage> decodeJpegRegion(const std::string& path, PixelRect upright,
                                          bool autoRotate) {
    std::string ignored;
    std::optional<FileBytes> bytes = readWholeFile(path, ignored, jpegSignature);
    if (!bytes) return std::nullopt;
    int width = 0, height = 0;
    if (!jpegDataSize(bytes->data.get(), bytes->size, width, height)) return std::nullopt;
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

}  // namespace vistrel

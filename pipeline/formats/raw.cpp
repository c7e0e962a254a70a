#include "pipeline/formats/raw.h"

#include <dlfcn.h>
#include <libraw.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "pipeline/decode_cancel.h"
#include "pipeline/formats/jpeg.h"
#include "pipeline/orientation.h"
#include "pipeline/read_whole_file.h"
#include "pipeline/tile_composer.h"
#include "pipeline/view_mode.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"
#include "platform/path_rules.h"

namespace vistrel {

using enum ViewMode;

namespace {

// What LibRaw holds besides the buffers counted by size: the object itself, its metadata and
// decoder tables, and the histogram of its output stage.
constexpr uint64_t fixedBytes = sizeof(LibRaw) + (uint64_t(1) << 20);
// The demosaicing (AHD) works in squares of 512 pixels with 26 bytes a pixel of working memory, on
// one thread (see oneOpenMpThread).
constexpr uint64_t demosaicBytes = 26 * 512 * 512;

// LibRaw runs its demosaicing and its CR3 and Fuji decoders on OpenMP threads, as many as there
// are processors. The loader already runs one decode per processor, so each decode keeps to one
// thread: no oversubscription, and one set of working buffers to count. The setting belongs to the
// calling thread. The runtime is the one LibRaw's shared library brings; none is linked here.
void oneOpenMpThread() {
    using SetThreads = void (*)(int);
    static const auto setThreads =
        reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(1);
}

// LibRaw's flip (bit 2 swaps rows and columns, then bit 1 mirrors top to bottom and bit 0 left to
// right) as the orientation that makes the stored pixels upright.
int32_t orientationOfFlip(int flip) {
    static constexpr std::array<int32_t, 8> orientations = {1, 2, 4, 3, 5, 8, 6, 7};
    return orientations[size_t(flip & 7)];
}

// The first data error LibRaw reports while unpacking: its decoders go on after damage, so the
// image would show whatever the damaged data decodes to.
struct DataError {
    bool seen = false;
    char text[64] = "";
};

void keepDataError(void* data, const char*, const int offset) {
    auto* error = static_cast<DataError*>(data);
    if (error->seen) return;
    error->seen = true;
    if (offset < 0) {
        std::snprintf(error->text, sizeof error->text, "Unexpected end of file");
    } else {
        std::snprintf(error->text, sizeof error->text, "Data corrupted at byte %d", offset);
    }
}

// Failed allocations are reported through the return codes; LibRaw's own handler would print.
void ignoreMemoryError(void*, const char*, const char*) {}

// LibRaw asks at each stage of a development whether to go on.
int giveUpWhenCancelled(void*, LibRaw_progress, int, int) {
    return decodeCancelled() ? 1 : 0;
}

std::string libRawText(int code) {
    return widenText(libraw_strerror(code));
}

// LibRaw with the one fact of its parse that its interface does not give (where in the file the
// preview it chose lies), and the data error its handler keeps: the handler's target lives exactly
// as long as the LibRaw that writes to it, wherever the reader is moved.
class RawReader : public LibRaw {
public:
    RawReader() : LibRaw(LIBRAW_OPTIONS_NONE) {
        set_dataerror_handler(keepDataError, &dataError_);
        set_memerror_handler(ignoreMemoryError, nullptr);
        set_progress_handler(giveUpWhenCancelled, nullptr);
    }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    int64_t previewOffset() const { return libraw_internal_data.internal_data.toffset; }
    // LibRaw counts every error it meets in the data, also those its handler is not told of.
    bool damaged() { return dataError_.seen || error_count() > 0; }
    const char* damageText() const { return dataError_.seen ? dataError_.text : dataCorruptedText; }

private:
    static constexpr const char* dataCorruptedText = "The raw data is corrupted";
    DataError dataError_;
};

// A file read whole and opened by LibRaw from memory.
struct RawFile {
    FileBytes bytes;
    std::unique_ptr<RawReader> raw;
    RawFacts facts;

    // Drops LibRaw's reference to the file's bytes, then the bytes: nothing reads them after the
    // unpacking.
    void releaseBytes() {
        raw->recycle_datastream();
        bytes = FileBytes{};
    }
};

uint64_t ceilHalf(uint64_t side) {
    return (side + 1) / 2;
}

// The peak of a development: the file's bytes beside the raw data while it is unpacked; then the
// raw data, the 4 x 16-bit image made of it and either the demosaicing's working memory or the
// 8-bit RGBA block the result is copied into; the file's bytes are gone by then.
uint64_t developPeak(const LibRaw& raw, uint64_t fileBytes, bool half) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const bool mosaic = raw.imgdata.idata.filters != 0 || raw.imgdata.idata.colors == 1;
    // 2 bytes a photosite for a mosaic, 4 channels of 2 bytes otherwise; LibRaw adds 8 rows.
    const uint64_t rawData =
        uint64_t(s.raw_width) * (uint64_t(s.raw_height) + 8) * (mosaic ? 2 : 8);
    uint64_t w = s.width, h = s.height;
    if (s.pixel_aspect > 0 && s.pixel_aspect != 1) {
        // Pixels that are not square are stretched into a second image.
        const double aspect = s.pixel_aspect;
        w = uint64_t(double(w) * std::max(1.0, aspect)) + 1;
        h = uint64_t(double(h) * std::max(1.0, 1 / aspect)) + 1;
    }
    if (half) w = ceilHalf(w), h = ceilHalf(h);
    const uint64_t image = w * h * 8;
    const uint64_t rgba = w * h * 4;
    const uint64_t stretched = s.pixel_aspect > 0 && s.pixel_aspect != 1 ? image : 0;
    return fixedBytes + std::max(fileBytes + rawData, rawData + image + stretched +
                                                          std::max(half ? 0 : demosaicBytes, rgba));
}

std::optional<RawFile> openRaw(const std::string& path, std::string& errorText) {
    prepareRawDecoding();
    std::optional<FileBytes> bytes = readWholeFile(path, errorText, {}, true);
    if (!bytes) return std::nullopt;
    if (!fitsPixelBudget(bytes->size + fixedBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    std::optional<RawFile> file{std::in_place};
    file->bytes = std::move(*bytes);
    file->raw.reset(new (std::nothrow) RawReader());
    if (!file->raw) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    RawReader& raw = *file->raw;
    // LibRaw refuses raw data beyond this by itself: a second line behind the claim checked below.
    raw.imgdata.params.max_raw_memory_mb =
        unsigned(std::clamp<uint64_t>(pixelBudget() >> 20, 1, 1u << 30));
    const int opened = raw.open_buffer(file->bytes.data.get(), file->bytes.size);
    if (opened != LIBRAW_SUCCESS) {
        errorText = libRawText(opened);
        return std::nullopt;
    }
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    RawFacts& facts = file->facts;
    // The developed picture's size: pixels that are not square are stretched into square ones,
    // along the side that grows, as LibRaw's development does.
    facts.width = s.width;
    facts.height = s.height;
    if (s.pixel_aspect > 0 && s.pixel_aspect < 1) {
        facts.height = int32_t(double(s.height) / s.pixel_aspect + 0.5);
    } else if (s.pixel_aspect > 1) {
        facts.width = int32_t(double(s.width) * s.pixel_aspect + 0.5);
    }
    facts.orientation = orientationOfFlip(s.flip);
    if (raw.imgdata.thumbnail.tlength > 0 && raw.imgdata.thumbnail.tlength <= file->bytes.size) {
        facts.previewWidth = raw.imgdata.thumbnail.twidth;
        facts.previewHeight = raw.imgdata.thumbnail.theight;
    }
    facts.developPeakBytes = developPeak(raw, file->bytes.size, false);
    facts.halfDevelopPeakBytes = developPeak(raw, file->bytes.size, true);
    return file;
}

// Whether a preview of this stored size has the pixels the tile needs.
bool previewServes(const RawFacts& facts, int32_t width, int32_t height, const TileRequest* request,
                   int32_t orientation) {
    if (width <= 0 || height <= 0) return false;
    if (!request || request->viewMode == CenterCrop || request->viewMode == CenterCorners) {
        return int64_t(width) * 10 >= int64_t(facts.width) * 9 &&
               int64_t(height) * 10 >= int64_t(facts.height) * 9;
    }
    const bool turned = turnsSides(orientation);
    const ThumbnailDrawing d =
        thumbnailDrawing(request->viewMode, request->tileWidth, request->tileHeight,
                         turned ? height : width, turned ? width : height);
    return d.part.width >= d.drawn.width && d.part.height >= d.drawn.height;
}

// The embedded preview's JPEG data, when there is one that serves; none leaves the raw data to be
// developed. A JPEG preview lies in the file as it is: it is decoded in place. Any other LibRaw
// extracts, into a copy beside the file's bytes.
struct Preview {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

std::optional<Preview> servingPreview(RawFile& file, const TileRequest* request,
                                      int32_t orientation) {
    const RawFacts& facts = file.facts;
    if (!previewServes(facts, facts.previewWidth, facts.previewHeight, request, orientation)) {
        return std::nullopt;
    }
    const libraw_thumbnail_t& thumb = file.raw->imgdata.thumbnail;
    Preview preview;
    const int64_t offset = file.raw->previewOffset();
    if (offset >= 0 && uint64_t(offset) < file.bytes.size &&
        thumb.tlength <= file.bytes.size - uint64_t(offset) && thumb.tlength >= 2 &&
        file.bytes.data[size_t(offset)] == 0xFF && file.bytes.data[size_t(offset) + 1] == 0xD8) {
        preview = {file.bytes.data.get() + offset, thumb.tlength};
    } else if (fitsPixelBudget(file.bytes.size + thumb.tlength + fixedBytes) &&
               file.raw->unpack_thumb() == LIBRAW_SUCCESS &&
               thumb.tformat == LIBRAW_THUMBNAIL_JPEG && thumb.thumb) {
        preview = {reinterpret_cast<const uint8_t*>(thumb.thumb), thumb.tlength};
    } else {
        return std::nullopt;
    }
    int width = 0, height = 0;
    if (!jpegDataSize(preview.data, preview.size, width, height) ||
        !previewServes(facts, width, height, request, orientation)) {
        return std::nullopt;
    }
    return preview;
}

// The raw data developed into an 8-bit RGBA image, stored orientation, at full or half size.
// LibRaw and the file's bytes are released before it returns.
std::optional<DecodedImage> develop(std::optional<RawFile>& file, bool half,
                                    std::string& errorText) {
    RawReader& raw = *file->raw;
    if (!fitsPixelBudget(half ? file->facts.halfDevelopPeakBytes : file->facts.developPeakBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    oneOpenMpThread();
    const int unpacked = raw.unpack();
    // LibRaw decodes on after damage, so what it made of the data would look sound: a damaged
    // file fails with the damage's text, as a JPEG damaged before its first row does.
    if (raw.damaged()) {
        errorText = raw.damageText();
        return std::nullopt;
    }
    if (unpacked != LIBRAW_SUCCESS) {
        errorText = libRawText(unpacked);
        return std::nullopt;
    }
    file->releaseBytes();
    libraw_output_params_t& params = raw.imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB
    params.output_bps = 8;
    params.user_flip = 0;  // turned here, as the request asks
    params.half_size = half ? 1 : 0;
    const int processed = raw.dcraw_process();
    if (raw.damaged()) {
        errorText = raw.damageText();
        return std::nullopt;
    }
    if (processed != LIBRAW_SUCCESS) {
        errorText = libRawText(processed);
        return std::nullopt;
    }
    int width = 0, height = 0, colors = 0, bits = 0;
    raw.get_mem_image_format(&width, &height, &colors, &bits);
    if (width <= 0 || height <= 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    if (bits != 8 || (colors != 1 && colors != 3)) {
        errorText = libRawText(LIBRAW_FILE_UNSUPPORTED);
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(width, height);
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    // LibRaw writes `colors` bytes a pixel at the start of each row; spread them to 4, from the
    // row's end so that nothing is overwritten before it moves.
    const int copied = raw.copy_mem_image(image.pixels, width * 4, 0);
    if (copied != LIBRAW_SUCCESS) {
        errorText = libRawText(copied);
        return std::nullopt;
    }
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = image.pixels + y * int64_t(width) * 4;
        for (int64_t x = int64_t(width) - 1; x >= 0; --x) {
            const uint8_t* from = row + x * colors;
            uint8_t* to = row + x * 4;
            const uint8_t r = from[0], g = from[colors == 3 ? 1 : 0], b = from[colors == 3 ? 2 : 0];
            to[0] = r, to[1] = g, to[2] = b, to[3] = 255;
        }
    }
    file.reset();  // LibRaw's buffers go before the pixels are turned
    return image;
}

}  // namespace

void prepareRawDecoding() {
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
}

std::optional<RawFacts> inspectRaw(const std::string& path, std::string& errorText) {
    std::optional<RawFile> file = openRaw(path, errorText);
    if (!file) return std::nullopt;
    return file->facts;
}

std::optional<DecodedImage> decodeRaw(const std::string& path, std::string& errorText) {
    std::optional<RawFile> file = openRaw(path, errorText);
    if (!file) return std::nullopt;
    if (const std::optional<Preview> preview = servingPreview(*file, nullptr, 1)) {
        std::string ignored;
        std::optional<DecodedImage> image =
            decodeJpegData(preview->data, preview->size, file->bytes.size + fixedBytes, ignored);
        // A damaged preview shows only part of the picture; the raw data may hold all of it.
        if (image && !image->damaged) return image;
    }
    return develop(file, false, errorText);
}

std::optional<TileImage> decodeRawForTile(const std::string& path, const TileRequest& request,
                                          std::string& errorText) {
    std::optional<RawFile> file = openRaw(path, errorText);
    if (!file) return std::nullopt;
    const int32_t orientation = request.autoRotate ? file->facts.orientation : 1;
    if (const std::optional<Preview> preview = servingPreview(*file, &request, orientation)) {
        // A preview that fails to decode leaves the raw data to be developed.
        std::string ignored;
        std::optional<TileImage> tile =
            decodeJpegDataForTile(preview->data, preview->size, orientation, request,
                                  file->bytes.size + fixedBytes, ignored);
        if (tile && !tile->damaged) {
            tile->source = previewSource;
            return tile;
        }
    }
    const bool turned = turnsSides(orientation);
    const int32_t uprightW = turned ? file->facts.height : file->facts.width;
    const int32_t uprightH = turned ? file->facts.width : file->facts.height;
    const bool oneToOne = request.viewMode == CenterCrop || request.viewMode == CenterCorners;
    bool half = false;
    if (!oneToOne) {
        const ThumbnailDrawing d = thumbnailDrawing(request.viewMode, request.tileWidth,
                                                    request.tileHeight, uprightW, uprightH);
        half = int64_t(d.part.width) >= int64_t(d.drawn.width) * 2 &&
               int64_t(d.part.height) >= int64_t(d.drawn.height) * 2;
    }
    std::optional<DecodedImage> image = develop(file, half, errorText);
    if (!image) return std::nullopt;
    std::optional<TileImage> tile;
    if (half) {
        // A quarter turn copies the reduced image into a second block.
        if (turned && !fitsPixelBudget(2 * pixelBlockBytes(image->width, image->height))) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        std::optional<DecodedImage> upright = uprightImage(std::move(*image), orientation);
        if (!upright) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        // Stretched at half size, the picture may round a pixel short of half the full size.
        const int32_t w = std::min(uprightW, upright->width * 2);
        const int32_t h = std::min(uprightH, upright->height * 2);
        tile = reducedTileImage(std::move(*upright), 2, orientation, w, h);
    } else {
        if (turned && !oneToOne &&
            !fitsPixelBudget(2 * pixelBlockBytes(image->width, image->height))) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        tile = uprightTileImage(std::move(*image), orientation, request, errorText);
        if (!tile) return std::nullopt;
    }
    tile->source = half ? halfDevelopedSource : developedSource;
    return tile;
}

}  // namespace vistrel

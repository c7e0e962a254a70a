#include "pipeline/formats/raw.h"

#include <dlfcn.h>
#include <libraw.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "pipeline/decode_cancel.h"
#include "pipeline/formats/jpeg.h"
#include "pipeline/formats/raw_previews.h"
#include "pipeline/formats/raw_window_develop.h"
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

    // Whether the file's sensor is one the window development serves, as far as its parse tells:
    // a Bayer pattern of two greens, a red and a blue repeating every two rows, square pixels, no
    // rotated Fuji layout, no zeroes to be repaired.
    bool windowsServe() const {
        const uint32_t filters = imgdata.idata.filters;
        const libraw_image_sizes_t& s = imgdata.sizes;
        if (filters < 1000 || imgdata.idata.colors != 3 || imgdata.idata.is_foveon ||
            libraw_internal_data.internal_output_params.fuji_width != 0 ||
            libraw_internal_data.internal_output_params.zero_is_bad != 0 ||
            (s.pixel_aspect > 0 && s.pixel_aspect != 1) ||
            int64_t(s.top_margin) + s.height > s.raw_height ||
            int64_t(s.left_margin) + s.width > s.raw_width) {
            return false;
        }
        int count[4] = {0, 0, 0, 0};
        for (int32_t row = 0; row < 8; ++row) {
            for (int32_t col = 0; col < 2; ++col) {
                const int32_t c = bayerColour(filters, row, col);
                if (c != bayerColour(filters, row & 1, col)) return false;
                if (row < 2) ++count[c == 3 ? 1 : c];
            }
        }
        for (const auto& row : imgdata.color.white) {
            for (const uint16_t w : row) {
                if (w != 0) return false;  // white balance from a white patch: not done here
            }
        }
        return count[0] == 1 && count[1] == 2 && count[2] == 1;
    }

    // After unpack: the numbers of LibRaw's development with the camera's white balance into 8-bit
    // sRGB, taken as its own steps take them; none when the unpacked data is not a plain mosaic.
    std::optional<BayerDevelopment> bayerDevelopment() {
        if (!windowsServe() || !imgdata.rawdata.raw_image) return std::nullopt;
        raw2image_start();  // the colour data and sizes as unpacked, whatever ran before
        adjust_bl();        // the black pattern folded into the four colours' levels
        libraw_colordata_t& c = imgdata.color;
        const libraw_image_sizes_t& s = imgdata.sizes;
        BayerDevelopment d;
        d.raw = imgdata.rawdata.raw_image;
        d.pitch = s.raw_pitch / 2;
        d.top = s.top_margin;
        d.left = s.left_margin;
        d.width = s.width;
        d.height = s.height;
        d.filters = imgdata.idata.filters;
        // A black pattern larger than 2 x 2 stays a pattern, taken off site by site: not done here.
        if (c.cblack[4] != 0 && c.cblack[5] != 0) return std::nullopt;
        for (size_t i = 0; i < 4; ++i) d.black[i] = uint16_t(c.cblack[i]);
        if (c.black > c.maximum) return std::nullopt;
        double maximum = double(c.maximum - c.black);
        // LibRaw lowers the white level to the data's own maximum when that comes close to it.
        libraw_decoder_info_t decoder;
        get_decoder_info(&decoder);
        const float threshold = imgdata.params.adjust_maximum_thr;
        if (!(decoder.decoder_flags & LIBRAW_DECODER_FIXEDMAXC) && threshold >= 0.00001f) {
            const double near = threshold > 0.99999f ? 0.75 : threshold;
            const double most = bayerDataMaximum(d);
            if (most > 0 && most < maximum && most > maximum * near) maximum = most;
        }
        float multipliers[4];
        for (size_t i = 0; i < 4; ++i) multipliers[i] = c.pre_mul[i];
        if (c.cam_mul[0] != -1 && c.cam_mul[0] != 0 && c.cam_mul[2] != 0) {
            for (size_t i = 0; i < 4; ++i) multipliers[i] = c.cam_mul[i];
        }
        if (multipliers[1] == 0) multipliers[1] = 1;
        if (multipliers[3] == 0) multipliers[3] = multipliers[1];
        const float least = *std::min_element(multipliers, multipliers + 4);
        for (size_t i = 0; i < 4; ++i) {
            d.scale[i] = least > 0.00001f && maximum > 0
                             ? float(double(multipliers[i] / least) * 65535.0 / maximum)
                             : 1.0f;
        }
        d.convert = libraw_internal_data.internal_output_params.raw_color == 0;
        for (size_t i = 0; i < 3; ++i) {
            for (size_t j = 0; j < 3; ++j) d.rgbCam[i][j] = c.rgb_cam[i][j];
        }
        const libraw_output_params_t& p = imgdata.params;
        int32_t white = 0x2000;
        if (!((p.highlight & ~2) || p.no_auto_bright)) white = bayerAutoWhite(d, p.auto_bright_thr);
        gamma_curve(p.gamm[0], p.gamm[1], 2, int(float(white << 3) / p.bright));
        d.curve = c.curve;
        return d;
    }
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
// The unpacked raw data: 2 bytes a photosite for a mosaic, 4 channels of 2 bytes otherwise; LibRaw
// adds 8 rows.
uint64_t rawDataBytes(const LibRaw& raw) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const bool mosaic = raw.imgdata.idata.filters != 0 || raw.imgdata.idata.colors == 1;
    return uint64_t(s.raw_width) * (uint64_t(s.raw_height) + 8) * (mosaic ? 2 : 8);
}

uint64_t developPeak(const LibRaw& raw, uint64_t fileBytes, bool half) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const uint64_t rawData = rawDataBytes(raw);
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
        errorText = decodeCancelled() ? decodeCancelledText : libRawText(opened);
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
    facts.unpackPeakBytes = fixedBytes + file->bytes.size + rawDataBytes(raw);
    facts.developsWindows = raw.windowsServe();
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
// developed. Of the JPEG streams a TIFF-structured file holds, the smallest that serves, decoded
// in place; else LibRaw's preview (the largest): in place when it lies in the file as a JPEG, or
// extracted by LibRaw into a copy beside the file's bytes.
struct Preview {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

std::optional<Preview> servingPreview(RawFile& file, const TileRequest* request,
                                      int32_t orientation) {
    const RawFacts& facts = file.facts;
    std::optional<Preview> smallest;
    int64_t smallestArea = 0;
    for (const EmbeddedJpeg& j : tiffJpegStreams(file.bytes.data.get(), file.bytes.size)) {
        const uint8_t* data = file.bytes.data.get() + j.offset;
        int width = 0, height = 0;
        if (!jpegDataSize(data, j.size, width, height) ||
            !previewServes(facts, width, height, request, orientation)) {
            continue;
        }
        if (!smallest || int64_t(width) * height < smallestArea) {
            smallest = Preview{data, j.size};
            smallestArea = int64_t(width) * height;
        }
    }
    if (smallest) return smallest;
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

// Unpacks the raw data within the given peak, and then drops the file's bytes. Fails with the
// damage's text where LibRaw finds damage.
bool unpackRaw(RawFile& file, uint64_t peakBytes, std::string& errorText) {
    RawReader& raw = *file.raw;
    if (!fitsPixelBudget(peakBytes)) {
        errorText = runtimeErrorText();
        return false;
    }
    oneOpenMpThread();
    const int unpacked = raw.unpack();
    // LibRaw decodes on after damage, so what it made of the data would look sound: a damaged
    // file fails with the damage's text, as a JPEG damaged before its first row does.
    if (raw.damaged()) {
        errorText = raw.damageText();
        return false;
    }
    if (unpacked != LIBRAW_SUCCESS) {
        errorText = decodeCancelled() ? decodeCancelledText : libRawText(unpacked);
        return false;
    }
    file.releaseBytes();
    return true;
}

// The unpacked raw data developed by LibRaw into an 8-bit RGBA image, stored orientation, at full
// or half size. LibRaw is released before it returns.
std::optional<DecodedImage> developUnpacked(std::optional<RawFile>& file, bool half,
                                            std::string& errorText) {
    RawReader& raw = *file->raw;
    if (!fitsPixelBudget(half ? file->facts.halfDevelopPeakBytes : file->facts.developPeakBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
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

// The raw data developed into an 8-bit RGBA image, stored orientation, at full or half size.
// LibRaw and the file's bytes are released before it returns.
std::optional<DecodedImage> develop(std::optional<RawFile>& file, bool half,
                                    std::string& errorText) {
    if (!unpackRaw(*file, half ? file->facts.halfDevelopPeakBytes : file->facts.developPeakBytes,
                   errorText)) {
        return std::nullopt;
    }
    return developUnpacked(file, half, errorText);
}

// The upright rectangles (inside the upright picture) of the raw data developed here, the rest of
// the sensor left alone; none with served false when the file's data is not a plain Bayer mosaic,
// and then the raw data is unpacked and LibRaw's own development is left to run.
std::optional<PartialImage> developWindows(RawFile& file, int32_t orientation,
                                           const std::vector<PixelRect>& rects, bool& served,
                                           std::string& errorText) {
    served = false;
    if (!unpackRaw(file, file.facts.unpackPeakBytes, errorText)) {
        served = true;  // failed: its text is the file's answer
        return std::nullopt;
    }
    const std::optional<BayerDevelopment> development = file.raw->bayerDevelopment();
    if (!development) return std::nullopt;
    served = true;
    const libraw_image_sizes_t& s = file.raw->imgdata.sizes;
    std::vector<PixelRect> stored;
    for (const PixelRect& r : rects)
        stored.push_back(storedRect(orientation, s.width, s.height, r));
    const uint64_t rawData = rawDataBytes(*file.raw) + fixedBytes;
    std::optional<PartialImage> windows = developBayerWindows(*development, stored, rawData);
    if (windows && orientation != 1) {
        const ImageBands& b = windows->bands;
        int64_t rows = 0;
        for (const ImageBands::Band& band : b.bands) rows += band.rows;
        windows = uprightWindows(b, orientation, rects, rawData + pixelBlockBytes(b.columns, rows));
    }
    if (!windows) {
        errorText = errno == ECANCELED ? decodeCancelledText : runtimeErrorText();
        return std::nullopt;
    }
    return windows;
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
    bool unpacked = false;
    if (oneToOne && file->facts.developsWindows) {
        const TilePlan plan =
            planOneToOne(request.viewMode, request.tileWidth, request.tileHeight, uprightW,
                         uprightH, request.cornerOffset, request.cropStep);
        const std::vector<PixelRect> rects =
            planSources(plan, request.tileWidth, request.tileHeight, uprightW, uprightH);
        bool served = false;
        std::optional<PartialImage> windows =
            developWindows(*file, orientation, rects, served, errorText);
        if (windows) {
            TileImage tile;
            tile.width = uprightW;
            tile.height = uprightH;
            tile.windows = std::move(windows);
            tile.source = developedSource;
            return tile;
        }
        if (served) return std::nullopt;
        unpacked = true;
    }
    bool half = false;
    if (!oneToOne) {
        const ThumbnailDrawing d = thumbnailDrawing(request.viewMode, request.tileWidth,
                                                    request.tileHeight, uprightW, uprightH);
        half = int64_t(d.part.width) >= int64_t(d.drawn.width) * 2 &&
               int64_t(d.part.height) >= int64_t(d.drawn.height) * 2;
    }
    std::optional<DecodedImage> image =
        unpacked ? developUnpacked(file, half, errorText) : develop(file, half, errorText);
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

std::optional<TileImage> decodeRawRegion(const std::string& path, PixelRect upright,
                                         bool autoRotate) {
    std::string errorText;
    std::optional<RawFile> file = openRaw(path, errorText);
    // A file whose windows are not developed here, or whose full-size preview serves a 1:1 view,
    // goes the whole decode's way, which also reports every failure.
    if (!file || !file->facts.developsWindows) return std::nullopt;
    if (servingPreview(*file, nullptr, 1)) return std::nullopt;
    const int32_t orientation = autoRotate ? file->facts.orientation : 1;
    const bool turned = turnsSides(orientation);
    const int32_t uprightW = turned ? file->facts.height : file->facts.width;
    const int32_t uprightH = turned ? file->facts.width : file->facts.height;
    const int32_t x0 = std::clamp(upright.x, 0, uprightW);
    const int32_t y0 = std::clamp(upright.y, 0, uprightH);
    const int32_t x1 = std::clamp(
        int32_t(std::min<int64_t>(int64_t(upright.x) + upright.width, INT32_MAX)), x0, uprightW);
    const int32_t y1 = std::clamp(
        int32_t(std::min<int64_t>(int64_t(upright.y) + upright.height, INT32_MAX)), y0, uprightH);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    bool served = false;
    std::optional<PartialImage> windows = developWindows(
        *file, orientation, {PixelRect{x0, y0, x1 - x0, y1 - y0}}, served, errorText);
    if (!windows) return std::nullopt;
    TileImage tile;
    tile.width = uprightW;
    tile.height = uprightH;
    tile.windows = std::move(windows);
    tile.source = developedSource;
    return tile;
}

}  // namespace vistrel

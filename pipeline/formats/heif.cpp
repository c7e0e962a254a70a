#include "pipeline/formats/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/heif_grid_tiles.h"
#include "pipeline/heif_meta.h"
#include "pipeline/heif_picture_sizes.h"
#include "pipeline/orientation.h"
#include "pipeline/read_whole_file.h"
#include "pipeline/tile_composer.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

constexpr int64_t largestSide = int64_t(1) << 24;

// Registers the built-in codecs once for the process, whichever thread decodes first.
void initLibheif() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

struct ContextRelease {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsRelease {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// libheif's message names the category, the detail and the cause ("Invalid input: No 'ftyp'
// box"); it lives in the context, so it is copied before the context goes.
std::string heifErrorText(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) return errorTextFor(ENOMEM);
    if (error.message && *error.message) return widenText(error.message);
    return "HEIF decode error";
}

// The turns and mirrors that libheif applies to the primary image, each as the orientation
// (orientation.h) that undoes it, in the order they are to be undone. The file's own boxes are
// read because libheif does not tell them; anything unreadable means none.
std::vector<int32_t> heifUndoTurns(const HeifMeta& meta, uint32_t item) {
    const auto listed = meta.associations.find(item);
    if (listed == meta.associations.end()) return {};
    std::vector<int32_t> undo;
    for (const uint32_t index : listed->second) {
        if (index > meta.properties.size()) continue;
        const IsoBoxes::Box& property = meta.properties[index - 1];
        if (property.end - property.body < 1) continue;
        if (property.type == fourCc("irot")) {
            // Turned counter-clockwise by quarters: turned back clockwise.
            static constexpr int32_t back[] = {1, 6, 3, 8};
            if (const int32_t turn = back[property.body[0] & 3]; turn != 1) undo.push_back(turn);
        } else if (property.type == fourCc("imir")) {
            // libheif reads axis 0 as a mirror top to bottom, 1 as left to right.
            undo.push_back(property.body[0] & 1 ? 2 : 4);
        }
    }
    std::reverse(undo.begin(), undo.end());
    return undo;
}

}  // namespace

std::optional<HeaderClaim> heifHeaderClaim(const HeifHead& head) {
    if (head.width <= 0 || head.height <= 0) return std::nullopt;
    // The codecs and libheif allocate what the items declare, whatever the 'ispe' box says.
    int64_t width = head.width, height = head.height;
    if (uint64_t(head.largest.width) * uint64_t(head.largest.height) > uint64_t(width) * height) {
        width = head.largest.width;
        height = head.largest.height;
    }
    // Beyond any budget; the sums below would wrap.
    if (width > largestSide || height > largestSide) {
        return HeaderClaim{head.width, head.height, 0, UINT64_MAX};
    }
    const int64_t pixels = width * height;
    // Sample planes as the codec delivers them, with an alpha plane beside them. The headers do
    // not tell the chroma subsampling before the codec runs: 4:4:4 is the most it can be.
    const uint64_t bytesPerSample = head.bitsPerSample > 8 ? 2 : 1;
    const uint64_t planes = uint64_t(pixels) * (head.hasAlpha ? 4 : 3) * bytesPerSample;
    // The codec's picture with its per-block data (aom's is the larger, a few bytes a pixel),
    // libheif's copy of it and a transformed copy, the converted RGBA (through 16 bits a sample
    // for deep images), the block it is copied into and a turned block: the memory the process
    // holds at its peak, blocks the allocator keeps after they are freed included, as measured
    // by heif_bench (at most 21 bytes a pixel for 8-bit 4:4:4 with alpha, 10 for 4:2:0).
    const uint64_t wide = bytesPerSample > 1 ? uint64_t(pixels) * 8 : 0;
    HeaderClaim claim{head.width, head.height, 0, 0};
    claim.peakBytes = head.fileBytes + uint64_t(pixels) * 12 + planes * 3 + wide;
    return claim;
}

namespace {

// The primary image, or the thumbnail item given, of the file's bytes (released once decoded).
std::optional<DecodedImage> decodeHeifFile(std::optional<FileBytes>& file,
                                           std::optional<uint32_t> thumbnail, bool applyTransforms,
                                           std::string& errorText) {
    initLibheif();
    std::unique_ptr<heif_context, ContextRelease> context(heif_context_alloc());
    if (!context) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    // The loader already decodes one file per processor; tiles of a grid are decoded in turn.
    heif_context_set_max_decoding_threads(context.get(), 0);
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), file->data.get(),
                                                                  file->size, nullptr);
    if (error.code != heif_error_Ok) {
        errorText = heifErrorText(error);
        return std::nullopt;
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    if (error.code != heif_error_Ok) {
        errorText = heifErrorText(error);
        return std::nullopt;
    }
    if (thumbnail) {
        // libheif decodes a thumbnail with its own item's rotation, mirror and crop.
        error = heif_image_handle_get_thumbnail(handle.get(), *thumbnail, &rawHandle);
        if (error.code != heif_error_Ok) {
            errorText = heifErrorText(error);
            return std::nullopt;
        }
        handle.reset(rawHandle);
    }
    // The sizes as stored: a rotation swaps them and a crop only makes them smaller.
    HeifHead head;
    head.width = heif_image_handle_get_ispe_width(handle.get());
    head.height = heif_image_handle_get_ispe_height(handle.get());
    head.bitsPerSample = std::max(heif_image_handle_get_luma_bits_per_pixel(handle.get()),
                                  heif_image_handle_get_chroma_bits_per_pixel(handle.get()));
    head.hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::optional<HeifMeta> meta = readHeifMeta(file->data.get(), file->size);
    if (meta) head.largest = heifLargestPicture(*meta);
    head.fileBytes = file->size;
    const std::optional<HeaderClaim> claim = heifHeaderClaim(head);
    if (!claim) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    if (!claimAllowsDecode(*claim, file->size, errorText)) return std::nullopt;

    std::unique_ptr<heif_decoding_options, OptionsRelease> options(heif_decoding_options_alloc());
    if (!options) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    // Decoded with every transform, and the turns and mirrors undone here when they are not
    // wanted: the crop stays (what lies outside it is the encoder's padding), and libheif 1.15
    // ignoring transforms turns the alpha plane but not the colour of a turned image, and then
    // fails to put them together.
    options->ignore_transformations = 0;
    const std::vector<int32_t> undo =
        applyTransforms || !meta || !(thumbnail || meta->primary)
            ? std::vector<int32_t>()
            : heifUndoTurns(*meta, thumbnail ? *thumbnail : *meta->primary);
    options->convert_hdr_to_8bit = 1;
    // A codec that reports a broken stream fails the file rather than showing invented pixels:
    // by the warnings of a lenient decode, since libheif 1.15's codec plugins leak the decoded
    // picture when a strict decode fails on it.
    options->strict_decoding = 0;
    // AV1 through aom: libheif 1.15's dav1d plugin leaks the decoded picture when libheif then
    // refuses its colour description. libheif takes the named decoder only for its own format.
    options->decoder_id = "aom";
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, options.get());
    std::unique_ptr<heif_image, ImageRelease> decoded(rawImage);
    if (error.code != heif_error_Ok) {
        errorText = heifErrorText(error);
        return std::nullopt;
    }
    // libheif 1.15 fills in every warning from the index asked for, whatever room it is given, and
    // each one's text replaces the one before: only the last is asked for, its text copied at once.
    if (const int warnings = heif_image_get_decoding_warnings(decoded.get(), 0, nullptr, 0);
        warnings > 0) {
        heif_error warning;
        heif_image_get_decoding_warnings(decoded.get(), warnings - 1, &warning, 1);
        errorText = heifErrorText(warning);
        return std::nullopt;
    }
    file.reset();
    options.reset();
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* rows =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (width <= 0 || height <= 0 || !rows) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(width, height);
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.pixels + rowBytes * size_t(y), rows + size_t(stride) * size_t(y),
                    rowBytes);
    }
    // Shown as PNG is: straight alpha, colour as the file means it.
    if (heif_image_is_premultiplied_alpha(decoded.get())) {
        for (size_t i = 0; i < rowBytes * size_t(height); i += 4) {
            uint8_t* p = image.pixels + i;
            if (p[3] == 0 || p[3] == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
        }
    }
    decoded.reset();
    for (const int32_t turn : undo) {
        std::optional<DecodedImage> turned = uprightImage(std::move(image), turn);
        if (!turned) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        image = std::move(*turned);
    }
    return image;
}

// A thumbnail item of the primary that the thumbnail mode draws without enlarging it, of the
// primary's shape once both are as shown: the smallest such.
std::optional<uint32_t> coveringThumbnail(const HeifMeta& meta, const TileRequest& request) {
    if (!meta.primary) return std::nullopt;
    const auto shownSize = [&](uint32_t item) -> std::optional<PictureSize> {
        for (const IsoBoxes::Box& ispe : meta.propertiesOf(item, fourCc("ispe"))) {
            if (ispe.end - ispe.body < 12) continue;
            PictureSize size{IsoBoxes::be(ispe.body + 4, 4), IsoBoxes::be(ispe.body + 8, 4)};
            if (size.width <= 0 || size.height <= 0 || size.width > largestSide ||
                size.height > largestSide) {
                return std::nullopt;
            }
            if (request.autoRotate && turnsSides(heifItemOrientation(meta, item))) {
                std::swap(size.width, size.height);
            }
            return size;
        }
        return std::nullopt;
    };
    const std::optional<PictureSize> full = shownSize(*meta.primary);
    if (!full) return std::nullopt;
    std::optional<uint32_t> best;
    int64_t bestArea = 0;
    for (const uint32_t item : meta.referencesTo(fourCc("thmb"), *meta.primary)) {
        const std::optional<PictureSize> size = shownSize(item);
        if (!size) continue;
        // Within one thumbnail pixel of the primary's shape.
        if (std::abs(size->width * full->height - size->height * full->width) >
            std::max(full->width, full->height)) {
            continue;
        }
        const ThumbnailDrawing drawing =
            thumbnailDrawing(request.viewMode, request.tileWidth, request.tileHeight,
                             int32_t(size->width), int32_t(size->height));
        if (drawing.drawn.width > drawing.part.width ||
            drawing.drawn.height > drawing.part.height) {
            continue;
        }
        const int64_t area = size->width * size->height;
        if (!best || area < bestArea) {
            best = item;
            bestArea = area;
        }
    }
    return best;
}

// The upright rectangles of the grid's picture (orientation applied to its stored canvas) from
// the tiles under them alone; none when the tiles cannot serve them.
std::optional<TileImage> gridWindows(const FileBytes& file, const HeifMeta& meta,
                                     const HeifGrid& grid, int32_t orientation,
                                     const std::vector<PixelRect>& rects) {
    if (rects.empty()) return std::nullopt;
    const bool turned = turnsSides(orientation);
    std::vector<PixelRect> stored;
    for (const PixelRect& r : rects)
        stored.push_back(storedRect(orientation, grid.width, grid.height, r));
    std::optional<PartialImage> windows = decodeHeifGridWindows(meta, grid, stored, file.size);
    if (windows && orientation != 1) {
        const ImageBands& b = windows->bands;
        int64_t rows = 0;
        for (const ImageBands::Band& band : b.bands) rows += band.rows;
        windows =
            uprightWindows(b, orientation, rects, file.size + pixelBlockBytes(b.columns, rows));
    }
    if (!windows) return std::nullopt;
    TileImage result;
    result.width = turned ? grid.height : grid.width;
    result.height = turned ? grid.width : grid.height;
    result.windows = std::move(windows);
    return result;
}

}  // namespace

std::optional<DecodedImage> decodeHeif(const std::string& path, bool applyTransforms,
                                       std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText);
    if (!file) return std::nullopt;
    return decodeHeifFile(file, std::nullopt, applyTransforms, errorText);
}

std::optional<TileImage> decodeHeifForTile(const std::string& path, const TileRequest& request,
                                           std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText);
    if (!file) return std::nullopt;
    if (const std::optional<HeifMeta> meta = readHeifMeta(file->data.get(), file->size)) {
        if (isOneToOne(request.viewMode)) {
            if (const std::optional<HeifGrid> grid = readHeifGrid(*meta)) {
                const int32_t orientation = request.autoRotate ? grid->orientation : 1;
                const bool turned = turnsSides(orientation);
                const int32_t w = turned ? grid->height : grid->width;
                const int32_t h = turned ? grid->width : grid->height;
                const TilePlan plan =
                    planOneToOne(request.viewMode, request.tileWidth, request.tileHeight, w, h,
                                 request.cornerOffset, request.cropStep);
                if (std::optional<TileImage> tile =
                        gridWindows(*file, *meta, *grid, orientation,
                                    planSources(plan, request.tileWidth, request.tileHeight, w, h)))
                    return tile;
            }
        } else if (const std::optional<uint32_t> thumbnail = coveringThumbnail(*meta, request)) {
            std::string ignored;
            std::optional<DecodedImage> image =
                decodeHeifFile(file, thumbnail, request.autoRotate, ignored);
            if (image) {
                TileImage tile = TileImage::whole(std::move(*image));
                tile.source = heifThumbnailSource;
                tile.standIn = true;
                return tile;
            }
            // A thumbnail that fails leaves the primary image to show, or to say what is wrong.
            file = readWholeFile(path, errorText);
            if (!file) return std::nullopt;
        }
    }
    std::optional<DecodedImage> image =
        decodeHeifFile(file, std::nullopt, request.autoRotate, errorText);
    if (!image) return std::nullopt;
    return TileImage::whole(std::move(*image));
}

std::optional<TileImage> decodeHeifRegion(const std::string& path, PixelRect upright,
                                          bool autoRotate) {
    std::string ignored;
    const std::optional<FileBytes> file = readWholeFile(path, ignored);
    if (!file) return std::nullopt;
    const std::optional<HeifMeta> meta = readHeifMeta(file->data.get(), file->size);
    const std::optional<HeifGrid> grid = meta ? readHeifGrid(*meta) : std::nullopt;
    if (!grid) return std::nullopt;
    const int32_t orientation = autoRotate ? grid->orientation : 1;
    const bool turned = turnsSides(orientation);
    const int32_t w = turned ? grid->height : grid->width;
    const int32_t h = turned ? grid->width : grid->height;
    const int32_t x0 = std::clamp(upright.x, 0, w), y0 = std::clamp(upright.y, 0, h);
    const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(upright.x) + upright.width, 0, w));
    const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(upright.y) + upright.height, 0, h));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return gridWindows(*file, *meta, *grid, orientation, {PixelRect{x0, y0, x1 - x0, y1 - y0}});
}

}  // namespace vistrel

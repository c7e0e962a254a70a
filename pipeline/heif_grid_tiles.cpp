#include "pipeline/heif_grid_tiles.h"

#include <libde265/de265.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "pipeline/decode_cancel.h"
#include "pipeline/heif_picture_sizes.h"
#include "pipeline/orientation.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

// Larger tiles or canvases than these are left to libheif, which refuses or decodes them whole.
constexpr int32_t largestTileSide = 1 << 14;
constexpr int32_t largestCanvasSide = 1 << 16;
// What libde265 holds while decoding one picture, a pixel of it: the picture, its prediction and
// filter data, as measured by heif_bench; beyond that its context and threads hold a few MiB.
constexpr uint64_t codecBytesPerPixel = 16;
constexpr uint64_t codecFixedBytes = uint64_t(8) << 20;

// An item's data as one run of bytes, at most `most` of them.
std::vector<uint8_t> itemBytes(const HeifMeta& meta, uint32_t item, size_t most) {
    std::vector<uint8_t> bytes;
    const auto data = meta.data.find(item);
    if (data == meta.data.end()) return bytes;
    for (const HeifMeta::Span& span : data->second) {
        const size_t part = std::min(span.size, most - bytes.size());
        bytes.insert(bytes.end(), span.data, span.data + part);
        if (bytes.size() == most) break;
    }
    return bytes;
}

std::optional<PictureSize> ispeSize(const HeifMeta& meta, uint32_t item) {
    const std::vector<IsoBoxes::Box> ispe = meta.propertiesOf(item, fourCc("ispe"));
    if (ispe.size() != 1 || ispe[0].end - ispe[0].body < 12) return std::nullopt;
    return PictureSize{IsoBoxes::be(ispe[0].body + 4, 4), IsoBoxes::be(ispe[0].body + 8, 4)};
}

bool hasTransforms(const HeifMeta& meta, uint32_t item) {
    return !meta.propertiesOf(item, fourCc("irot")).empty() ||
           !meta.propertiesOf(item, fourCc("imir")).empty() ||
           !meta.propertiesOf(item, fourCc("clap")).empty();
}

// An auxiliary picture of the item that is its alpha plane: libheif then blends nothing but
// delivers it, and the windows would lack it.
bool hasAlpha(const HeifMeta& meta, uint32_t item) {
    for (const uint32_t aux : meta.referencesTo(fourCc("auxl"), item)) {
        for (const IsoBoxes::Box& auxC : meta.propertiesOf(aux, fourCc("auxC"))) {
            const std::string_view urn(reinterpret_cast<const char*>(auxC.body),
                                       size_t(auxC.end - auxC.body));
            if (urn.find("alpha") != urn.npos || urn.find("auxid:1") != urn.npos) return true;
        }
    }
    return false;
}

// The NAL units of an hvcC box, each behind its 2-byte length; none when the box is unreadable
// or not 8-bit 4:2:0 with 4-byte lengths in the data.
std::optional<std::vector<HeifMeta::Span>> hevcConfigNals(const IsoBoxes::Box& hvcC) {
    if (hvcC.end - hvcC.body < 23) return std::nullopt;
    const uint8_t* b = hvcC.body;
    const int chroma = b[16] & 3, lumaBits = (b[17] & 7) + 8, chromaBits = (b[18] & 7) + 8;
    const int lengthBytes = (b[21] & 3) + 1;
    if (chroma != 1 || lumaBits != 8 || chromaBits != 8 || lengthBytes != 4) return std::nullopt;
    std::vector<HeifMeta::Span> nals;
    const uint8_t* p = b + 23;
    for (int arrays = b[22]; arrays > 0; --arrays) {
        if (hvcC.end - p < 3) return std::nullopt;
        const uint32_t count = IsoBoxes::be(p + 1, 2);
        p += 3;
        for (uint32_t i = 0; i < count; ++i) {
            if (hvcC.end - p < 2) return std::nullopt;
            const size_t n = IsoBoxes::be(p, 2);
            p += 2;
            if (size_t(hvcC.end - p) < n || n < 2) return std::nullopt;
            nals.push_back({p, n});
            p += n;
        }
    }
    return nals;
}

constexpr int hevcSpsNal = 33;

// A sequence parameter set for any other picture size would make the codec allocate it.
bool spsFits(const HeifMeta::Span& nal, int32_t width, int32_t height) {
    if ((nal.data[0] >> 1 & 63) != hevcSpsNal) return true;
    const std::optional<PictureSize> size = hevcSpsSize(nal.data, nal.size);
    return size && size->width == width && size->height == height;
}

bool hasNclx(const HeifMeta& meta, uint32_t item) {
    for (const IsoBoxes::Box& colr : meta.propertiesOf(item, fourCc("colr"))) {
        if (colr.end - colr.body >= 4 && IsoBoxes::be(colr.body, 4) == fourCc("nclx")) return true;
    }
    return false;
}

// libheif 1.15 converts a grid that carries no colour description of its own in single-precision
// floating point with BT.601's coefficients, rounding half up: measured to the byte on phone
// files, where its integer conversion differs by 1 in a few pixels in a hundred.
constexpr float redFromCr = 1.402f, greenFromCb = -0.344136f, greenFromCr = -0.714136f,
                blueFromCb = 1.772f;

uint8_t roundedByte(float v) {
    const int32_t rounded = int32_t(v + 0.5f);  // toward zero, as libheif's conversion to integer
    return uint8_t(std::clamp(rounded, 0, 255));
}
struct DecoderRelease {
    void operator()(de265_decoder_context* c) const { de265_free_decoder(c); }
};

// One tile's picture, converted where the rectangles need it.
class TileDecode {
public:
    TileDecode() : decoder_(de265_new_decoder()) {}

    // Pushes the configuration and the data's NAL units and decodes one picture of the tile's
    // size; false on anything else.
    bool decode(const std::vector<HeifMeta::Span>& config, const std::vector<uint8_t>& data,
                int32_t width, int32_t height) {
        if (!decoder_) return false;
        for (const HeifMeta::Span& nal : config) {
            if (!spsFits(nal, width, height) ||
                de265_push_NAL(decoder_.get(), nal.data, int(nal.size), 0, nullptr) != DE265_OK) {
                return false;
            }
        }
        size_t at = 0;
        while (at < data.size()) {
            if (data.size() - at < 4) return false;
            const size_t n = IsoBoxes::be(data.data() + at, 4);
            at += 4;
            if (n < 2 || n > data.size() - at || n > size_t(INT32_MAX)) return false;
            const HeifMeta::Span nal{data.data() + at, n};
            if (!spsFits(nal, width, height) ||
                de265_push_NAL(decoder_.get(), nal.data, int(n), 0, nullptr) != DE265_OK) {
                return false;
            }
            at += n;
        }
        if (de265_flush_data(decoder_.get()) != DE265_OK) return false;
        bool decoded = false;
        int more = 1;
        while (more) {
            more = 0;
            if (de265_decode(decoder_.get(), &more) != DE265_OK) return false;
            if (const de265_image* picture = de265_peek_next_picture(decoder_.get())) {
                // One picture a tile: libheif would show the last of more.
                if (decoded || !keep(picture, width, height)) return false;
                decoded = true;
                de265_release_next_picture(decoder_.get());
            }
        }
        // libheif shows a picture its codec warned about; the whole decode decides for it.
        return decoded && de265_get_warning(decoder_.get()) == DE265_OK;
    }

    // The colour description the stream's own headers give.
    int32_t streamMatrix() const { return matrix_; }
    bool streamFullRange() const { return fullRange_; }

    // Columns [x0, x1) of row y (the tile's own coordinates) as RGBA, nearest chroma, as libheif's
    // conversion of a 4:2:0 picture does.
    void convertRow(int32_t y, int32_t x0, int32_t x1, uint8_t* out) const {
        const uint8_t* luma = planes_[0].data() + int64_t(widths_[0]) * y;
        const uint8_t* cb = planes_[1].data() + int64_t(widths_[1]) * (y / 2);
        const uint8_t* cr = planes_[2].data() + int64_t(widths_[2]) * (y / 2);
        for (int32_t x = x0; x < x1; ++x, out += 4) {
            const float b = float(cb[x / 2] - 128), r = float(cr[x / 2] - 128), v = luma[x];
            out[0] = roundedByte(v + redFromCr * r);
            out[1] = roundedByte(v + greenFromCb * b + greenFromCr * r);
            out[2] = roundedByte(v + blueFromCb * b);
            out[3] = 255;
        }
    }

private:
    // Copies the picture's planes when it is 8-bit 4:2:0 of the tile's size.
    bool keep(const de265_image* picture, int32_t width, int32_t height) {
        if (de265_get_chroma_format(picture) != de265_chroma_420) return false;
        for (int c = 0; c < 3; ++c) {
            const int32_t w = c == 0 ? width : (width + 1) / 2;
            const int32_t h = c == 0 ? height : (height + 1) / 2;
            int stride = 0;
            const uint8_t* plane = de265_get_image_plane(picture, c, &stride);
            if (!plane || de265_get_bits_per_pixel(picture, c) != 8 ||
                de265_get_image_width(picture, c) != w || de265_get_image_height(picture, c) != h ||
                stride < w) {
                return false;
            }
            widths_[c] = w;
            planes_[c].resize(size_t(w) * size_t(h));
            for (int32_t y = 0; y < h; ++y) {
                std::memcpy(planes_[c].data() + size_t(w) * y, plane + int64_t(stride) * y,
                            size_t(w));
            }
        }
        matrix_ = de265_get_image_matrix_coefficients(picture);
        fullRange_ = de265_get_image_full_range_flag(picture) != 0;
        return true;
    }

    std::unique_ptr<de265_decoder_context, DecoderRelease> decoder_;
    std::array<std::vector<uint8_t>, 3> planes_;
    std::array<int32_t, 3> widths_{};
    int32_t matrix_ = 2;
    bool fullRange_ = false;
};

PixelRect clipped(const PixelRect& r, int32_t width, int32_t height) {
    const int64_t x0 = std::clamp<int64_t>(r.x, 0, width), y0 = std::clamp<int64_t>(r.y, 0, height);
    const int64_t x1 = std::clamp<int64_t>(int64_t(r.x) + r.width, 0, width);
    const int64_t y1 = std::clamp<int64_t>(int64_t(r.y) + r.height, 0, height);
    return PixelRect{int32_t(x0), int32_t(y0), int32_t(std::max<int64_t>(0, x1 - x0)),
                     int32_t(std::max<int64_t>(0, y1 - y0))};
}

}  // namespace

int32_t heifItemOrientation(const HeifMeta& meta, uint32_t item) {
    // The transforms applied to a labelled 3 x 2 picture, then matched with the orientation that
    // reads the same stored pixel at every upright place.
    int32_t w = 3, h = 2;
    std::vector<int32_t> labels{0, 1, 2, 3, 4, 5};
    const auto listed = meta.associations.find(item);
    if (listed != meta.associations.end()) {
        for (const uint32_t index : listed->second) {
            if (index > meta.properties.size()) continue;
            const IsoBoxes::Box& property = meta.properties[index - 1];
            if (property.end - property.body < 1) continue;
            const int bits = property.body[0];
            std::vector<int32_t> next(labels.size());
            if (property.type == fourCc("irot")) {
                for (int turns = bits & 3; turns > 0; --turns) {
                    // A quarter turn counter-clockwise: the right column becomes the top row.
                    for (int32_t y = 0; y < w; ++y) {
                        for (int32_t x = 0; x < h; ++x)
                            next[y * h + x] = labels[x * w + (w - 1 - y)];
                    }
                    std::swap(w, h);
                    labels = next;
                }
            } else if (property.type == fourCc("imir")) {
                // libheif reads axis 0 as a mirror top to bottom, 1 as left to right.
                const bool leftRight = bits & 1;
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        next[y * w + x] =
                            leftRight ? labels[y * w + (w - 1 - x)] : labels[(h - 1 - y) * w + x];
                    }
                }
                labels = next;
            }
        }
    }
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        if (turnsSides(orientation) != (w == 2)) continue;
        bool same = true;
        for (int32_t y = 0; y < h && same; ++y) {
            for (int32_t x = 0; x < w && same; ++x) {
                const PixelRect s = storedRect(orientation, 3, 2, PixelRect{x, y, 1, 1});
                same = labels[y * w + x] == s.y * 3 + s.x;
            }
        }
        if (same) return orientation;
    }
    return 1;
}

std::optional<HeifGrid> readHeifGrid(const HeifMeta& meta) {
    if (!meta.primary) return std::nullopt;
    const uint32_t primary = *meta.primary;
    const auto type = meta.itemTypes.find(primary);
    if (type == meta.itemTypes.end() || type->second != fourCc("grid")) return std::nullopt;
    // Version, flags (bit 0: 32-bit sizes), rows and columns less one, the canvas size.
    const std::vector<uint8_t> head = itemBytes(meta, primary, 12);
    if (head.size() < 8 || head[0] != 0) return std::nullopt;
    const bool wide = head[1] & 1;
    if (head.size() < (wide ? 12u : 8u)) return std::nullopt;
    HeifGrid grid;
    grid.rows = head[2] + 1;
    grid.columns = head[3] + 1;
    const int side = wide ? 4 : 2;
    const uint64_t width = IsoBoxes::be(head.data() + 4, side);
    const uint64_t height = IsoBoxes::be(head.data() + 4 + side, side);
    if (width == 0 || height == 0 || width > largestCanvasSide || height > largestCanvasSide) {
        return std::nullopt;
    }
    grid.width = int32_t(width);
    grid.height = int32_t(height);
    if (!meta.propertiesOf(primary, fourCc("clap")).empty() || hasAlpha(meta, primary)) {
        return std::nullopt;
    }
    grid.orientation = heifItemOrientation(meta, primary);
    if (turnsSides(grid.orientation) && (grid.width % 2 || grid.height % 2)) return std::nullopt;
    // With a description of its own libheif 1.15 may take another conversion.
    if (hasNclx(meta, primary)) return std::nullopt;

    grid.tiles = meta.referencesFrom(fourCc("dimg"), primary);
    if (grid.tiles.size() != size_t(grid.rows) * size_t(grid.columns)) return std::nullopt;
    for (const uint32_t tile : grid.tiles) {
        const auto tileType = meta.itemTypes.find(tile);
        if (tileType == meta.itemTypes.end() || tileType->second != fourCc("hvc1") ||
            !meta.data.count(tile) || hasTransforms(meta, tile) || hasAlpha(meta, tile)) {
            return std::nullopt;
        }
        const std::vector<IsoBoxes::Box> hvcC = meta.propertiesOf(tile, fourCc("hvcC"));
        const std::optional<PictureSize> size = ispeSize(meta, tile);
        if (hvcC.size() != 1 || !hevcConfigNals(hvcC[0]) || !size) return std::nullopt;
        if (grid.tileWidth == 0) {
            if (size->width <= 0 || size->height <= 0 || size->width > largestTileSide ||
                size->height > largestTileSide || size->width % 2 || size->height % 2) {
                return std::nullopt;
            }
            grid.tileWidth = int32_t(size->width);
            grid.tileHeight = int32_t(size->height);
        } else if (size->width != grid.tileWidth || size->height != grid.tileHeight) {
            return std::nullopt;
        }
    }
    // The tiles cover the canvas, and each of them reaches into it.
    const int64_t tw = grid.tileWidth, th = grid.tileHeight;
    if (tw * grid.columns < grid.width || tw * (grid.columns - 1) >= grid.width ||
        th * grid.rows < grid.height || th * (grid.rows - 1) >= grid.height) {
        return std::nullopt;
    }
    return grid;
}

std::optional<PartialImage> decodeHeifGridWindows(const HeifMeta& meta, const HeifGrid& grid,
                                                  const std::vector<PixelRect>& stored,
                                                  uint64_t heldBytes) {
    std::vector<PixelRect> rects;
    std::vector<RowSpan> spans;
    int32_t left = grid.width, right = 0;
    for (const PixelRect& r : stored) {
        const PixelRect c = clipped(r, grid.width, grid.height);
        if (c.width == 0 || c.height == 0) continue;
        rects.push_back(c);
        spans.push_back({c.y, c.y + c.height});
        left = std::min(left, c.x);
        right = std::max(right, c.x + c.width);
    }
    if (rects.empty()) return std::nullopt;
    spans = mergedRowSpans(std::move(spans));
    int64_t rows = 0;
    for (const RowSpan& s : spans) rows += s.bottom - s.top;
    const uint64_t blockBytes = pixelBlockBytes(right - left, rows);
    const uint64_t codecBytes =
        uint64_t(grid.tileWidth) * uint64_t(grid.tileHeight) * codecBytesPerPixel + codecFixedBytes;
    if (!fitsPixelBudget(heldBytes + blockBytes + codecBytes)) return std::nullopt;

    PartialImage result;
    result.block = takeCachedPixelBlock(blockBytes);
    if (!result.block) return std::nullopt;
    ImageBands& bands = result.bands;
    bands.width = grid.width;
    bands.height = grid.height;
    bands.left = left;
    bands.columns = right - left;
    int64_t offset = 0;
    for (const RowSpan& s : spans) {
        bands.bands.push_back({s.top, s.bottom - s.top, result.block.get() + offset});
        offset += pixelBlockBytes(bands.columns, s.bottom - s.top);
    }
    // Where pixel (x, y) goes: the bands lie one after another in the block.
    const auto pixelAt = [&](int32_t x, int32_t y) {
        return result.block.get() + (bands.at(x, y) - result.block.get());
    };

    for (int32_t row = 0; row < grid.rows; ++row) {
        for (int32_t column = 0; column < grid.columns; ++column) {
            const PixelRect tile{column * grid.tileWidth, row * grid.tileHeight, grid.tileWidth,
                                 grid.tileHeight};
            std::vector<PixelRect> parts;
            for (const PixelRect& r : rects) {
                const int32_t x0 = std::max(r.x, tile.x), y0 = std::max(r.y, tile.y);
                const int32_t x1 = std::min(r.x + r.width, tile.x + tile.width);
                const int32_t y1 = std::min(r.y + r.height, tile.y + tile.height);
                if (x1 > x0 && y1 > y0) parts.push_back({x0, y0, x1 - x0, y1 - y0});
            }
            if (parts.empty()) continue;
            if (decodeCancelled()) return std::nullopt;
            const uint32_t item = grid.tiles[size_t(row) * size_t(grid.columns) + size_t(column)];
            const std::optional<std::vector<HeifMeta::Span>> config =
                hevcConfigNals(meta.propertiesOf(item, fourCc("hvcC"))[0]);
            const std::vector<uint8_t> data = itemBytes(meta, item, SIZE_MAX);
            TileDecode decode;
            if (!decode.decode(*config, data, grid.tileWidth, grid.tileHeight)) return std::nullopt;
            // A stream that describes another conversion leaves the picture to libheif.
            const int32_t matrix = decode.streamMatrix();
            if (!decode.streamFullRange() || (matrix != 2 && matrix != 5 && matrix != 6)) {
                return std::nullopt;
            }
            for (const PixelRect& p : parts) {
                for (int32_t y = p.y; y < p.y + p.height; ++y) {
                    uint8_t* out = pixelAt(p.x, y);
                    decode.convertRow(y - tile.y, p.x - tile.x, p.x + p.width - tile.x, out);
                }
            }
        }
    }
    return result;
}

}  // namespace vistrel

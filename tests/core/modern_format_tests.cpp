#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "collection/thumb_item.h"
#include "fixtures/bmp_variants.h"
#include "fixtures/image_files.h"
#include "fixtures/modern_formats.h"
#include "fixtures/oriented_files.h"
#include "fixtures/psd_variants.h"
#include "fixtures/tile_bars.h"
#include "fixtures/tile_bytes.h"
#include "pipeline/decode_image.h"
#include "pipeline/decoded_image.h"
#include "pipeline/formats/heif.h"
#include "pipeline/formats/webp.h"
#include "pipeline/heif_meta.h"
#include "pipeline/heif_picture_sizes.h"
#include "pipeline/tile_composer.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

Rgba pixelsOf(const DecodedImage& image) {
    Rgba picture{image.width, image.height, {}};
    picture.pixels.assign(image.pixels, image.pixels + size_t(image.width) * image.height * 4);
    return picture;
}

DecodedImage decodedCopy(const Rgba& picture) {
    auto* block = static_cast<uint8_t*>(std::malloc(picture.pixels.size()));
    std::memcpy(block, picture.pixels.data(), picture.pixels.size());
    return DecodedImage(picture.width, picture.height, block);
}

// The largest difference of any byte, or -1 when the sizes differ.
int largestDifference(const Rgba& want, const Rgba& got) {
    if (want.width != got.width || want.height != got.height) return -1;
    int most = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) {
        most = std::max(most, std::abs(int(want.pixels[i]) - int(got.pixels[i])));
    }
    return most;
}

std::optional<Rgba> decoded(const std::string& path, std::string& error) {
    error.clear();
    std::optional<DecodedImage> image = decodeImage(path, error);
    if (!image) return std::nullopt;
    return pixelsOf(*image);
}

Rgba withAlphaRamp(Rgba image) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) image.at(x, y)[3] = uint8_t(x * 3 + y * 2 + 5);
    }
    return image;
}

std::vector<TileRequest> everyMode(int tw, int th, bool autoRotate) {
    std::vector<TileRequest> requests;
    for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
        for (int32_t step : {0, 2}) {
            requests.push_back(TileRequest{tw, th, mode, 3, step, autoRotate});
        }
    }
    return requests;
}

std::string describe(const std::string& name, const TileRequest& r) {
    return name + ", tile " + std::to_string(r.tileWidth) + "x" + std::to_string(r.tileHeight) +
           ", mode " + std::to_string(static_cast<uint32_t>(r.viewMode)) + ", step " +
           std::to_string(r.cropStep) + ", auto-rotate " + (r.autoRotate ? "on" : "off");
}

}  // namespace

// Lossless files keep every byte, alpha included; lossy ones stay close. Alpha is kept straight,
// as PNG's is, and an opaque file's is 255.
TEST(ModernFormats, DecodeToFullSizeRgbaTopRowFirst) {
    TempDir dir;
    // HEVC sides of at least 64, in whole 8 x 8 blocks: libheif codes them without padding.
    const Rgba opaque = coordinatePattern(96, 72);
    const Rgba translucent = withAlphaRamp(coordinatePattern(96, 72));
    const Rgba photo = photoLike(96, 64, 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const Rgba& expected;
        int tolerance;
    };
    const Case cases[] = {
        {"lossless.heic", encodeHeif(opaque), opaque, 0},
        {"alpha.HEIC", encodeHeif(translucent, {.alpha = true}), translucent, 0},
        {"lossless.avif", encodeHeif(opaque, {.av1 = true}), opaque, 0},
        {"alpha.avif", encodeHeif(translucent, {.av1 = true, .alpha = true}), translucent, 0},
        {"lossy.heif", encodeHeif(photo, {.lossless = false, .quality = 90}), photo, 40},
        {"lossy.avif", encodeHeif(photo, {.av1 = true, .lossless = false, .quality = 90}), photo,
         40},
        {"lossless.webp", encodeWebp(opaque), opaque, 0},
        {"alpha.WEBP", encodeWebp(translucent), translucent, 0},
        {"lossy.webp", encodeWebp(photo, false, 95), photo, 40},
    };
    for (const Case& c : cases) {
        writeFile(dir.file(c.name), c.bytes);
        std::string error = "previous text";
        std::optional<DecodedImage> image = decodeImage(dir.file(c.name), error);
        EXPECT_TRUE(image) << c.name << ": " << error;
        if (!image) continue;
        EXPECT_EQ(error, "previous text") << c.name << ": success leaves the text alone";
        const int difference = largestDifference(c.expected, pixelsOf(*image));
        EXPECT_GE(difference, 0) << c.name << ": " << image->width << "x" << image->height;
        EXPECT_LE(difference, c.tolerance) << c.name;
    }
}

TEST(ModernFormats, HeifShowsItsPrimaryImageAndWebpAnimationsTheirFirstFrame) {
    TempDir dir;
    const Rgba picture = coordinatePattern(64, 64);
    writeFile(dir.file("two.heic"), encodeHeifSecondaryFirst(picture));
    Rgba second = picture;
    for (uint8_t& byte : second.pixels) byte = uint8_t(255 - byte);
    // A first frame with transparent and half-transparent pixels: nothing of the second shows.
    const Rgba first = withAlphaRamp(picture);
    writeFile(dir.file("animated.webp"), encodeAnimatedWebp({first, second, picture}));
    std::string error;
    const std::optional<Rgba> primary = decoded(dir.file("two.heic"), error);
    ASSERT_TRUE(primary) << error;
    EXPECT_EQ(largestDifference(picture, *primary), 0);
    const std::optional<Rgba> frame = decoded(dir.file("animated.webp"), error);
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(largestDifference(first, *frame), 0);
}

// The format x mode table: every new format in every view mode, with the option on and off. The
// picture is stored turned with the rotation and mirror that turn it upright (HEIF) or upright
// (WebP, BMP and PSD, which record none): with the option on every tile is that of the upright
// picture, with it off that of the picture as stored.
TEST(ModernFormats, TilesInEveryModeWithAutoRotateOnAndOff) {
    TempDir dir;
    const Rgba upright = coordinatePattern(96, 72);
    const Rgba uprightAlpha = withAlphaRamp(upright);
    struct File {
        std::string name;
        int orientation;  // of the HEIF boxes; 1 for WebP
        std::vector<uint8_t> bytes;
        const Rgba& upright;
    };
    std::vector<File> files;
    for (int o = 1; o <= 8; ++o) {
        files.push_back({"o" + std::to_string(o) + ".heic", o,
                         encodeHeif(storedAs(upright, o), {.orientation = o}), upright});
    }
    files.push_back(
        {"o6.avif", 6, encodeHeif(storedAs(upright, 6), {.av1 = true, .orientation = 6}), upright});
    files.push_back({"o5-alpha.heic", 5,
                     encodeHeif(storedAs(uprightAlpha, 5), {.orientation = 5, .alpha = true}),
                     uprightAlpha});
    files.push_back({"plain.webp", 1, encodeWebp(uprightAlpha), uprightAlpha});
    files.push_back(
        {"animated.webp", 1, encodeAnimatedWebp({uprightAlpha, upright}), uprightAlpha});
    Rgba paletted = upright;  // 192 colours
    for (size_t i = 0; i < paletted.pixels.size(); i += 4) {
        paletted.pixels[i + 1] = paletted.pixels[i + 2] = uint8_t(paletted.pixels[i] % 64 * 4);
        paletted.pixels[i] = uint8_t(paletted.pixels[i + 1] / 64 * 85);
    }
    files.push_back({"rle8.bmp", 1, encodeBmpVariant(paletted, {8, false, true}), paletted});
    files.push_back({"os2.bmp", 1, encodeBmpVariant(paletted, {8, true, false}), paletted});
    // CMYK with no colour ink: black alone makes the grey.
    Rgba grey = upright;
    std::vector<uint8_t> none(size_t(upright.width) * upright.height, 255), black(none.size());
    for (size_t i = 0; i < black.size(); ++i) {
        black[i] = grey.pixels[i * 4];
        grey.pixels[i * 4 + 1] = grey.pixels[i * 4 + 2] = black[i];
    }
    files.push_back({"cmyk.psd", 1,
                     encodePsdPlanes(upright.width, upright.height, 4, {none, none, none, black}),
                     grey});
    for (const File& f : files) {
        writeFile(dir.file(f.name), f.bytes);
        const DecodedImage uprightImage = decodedCopy(f.upright);
        const DecodedImage storedImage = decodedCopy(storedAs(f.upright, f.orientation));
        for (const auto& [tw, th] : {std::pair{20, 14}, std::pair{50, 40}, std::pair{90, 70}}) {
            for (bool autoRotate : {true, false}) {
                for (const TileRequest& r : everyMode(tw, th, autoRotate)) {
                    const FastTile got = fastTile(dir.file(f.name), r);
                    EXPECT_EQ(got.error, "") << describe(f.name, r);
                    const Tile want = wholeTile(autoRotate ? uprightImage : storedImage, r);
                    EXPECT_EQ(firstDifference(want, got, tw), "") << describe(f.name, r);
                }
            }
        }
    }
}

// A lossy side of odd length is coded padded to whole chroma blocks and cropped back by the
// file's clean aperture: the padding never shows, whether the option turns the picture or not.
TEST(ModernFormats, HeifCropIsAlwaysApplied) {
    TempDir dir;
    const Rgba picture = photoLike(97, 71, 9);
    writeFile(dir.file("odd.heic"), encodeHeif(picture, {.lossless = false, .quality = 90}));
    std::string error;
    for (bool autoRotate : {true, false}) {
        ThumbItem item;
        item.path = dir.file("odd.heic");
        item.request.tileWidth = 200;
        item.request.tileHeight = 200;
        item.request.viewMode = CenterCrop;
        item.request.autoRotate = autoRotate;
        ASSERT_TRUE(loadTile(item)) << item.errorText;
        // The picture lies centred on the background: its size shows in the bars.
        EXPECT_EQ(pictureColumns(item.tile.get(), 200, 100), 97) << "auto-rotate " << autoRotate;
    }
}

TEST(ModernFormats, BrokenFilesFailWithTheLibrarysReason) {
    TempDir dir;
    const Rgba picture = photoLike(64, 64, 4);
    std::vector<uint8_t> heic = encodeHeif(picture, {.lossless = false});
    std::vector<uint8_t> cutHeic(heic.begin(), heic.begin() + long(heic.size() * 2 / 3));
    std::vector<uint8_t> webp = encodeWebp(picture, false);
    std::vector<uint8_t> cutWebp(webp.begin(), webp.begin() + long(webp.size() / 2));
    std::vector<uint8_t> lossless = encodeWebp(picture);
    std::vector<uint8_t> cutLossless(lossless.begin(),
                                     lossless.begin() + long(lossless.size() / 2));
    const std::string text = "a text of no format, long enough for any header";
    const std::vector<uint8_t> textBytes(text.begin(), text.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;  // empty: any text
    };
    const Case cases[] = {
        {"empty.heic", {}, ""},
        {"text.heic", textBytes, ""},
        {"cut.heic", cutHeic, ""},
        {"empty.webp", {}, emptyFileText},
        {"text.webp", textBytes, "The WebP data is corrupt"},
        {"cut.webp", cutWebp, fileTooShortText},
        {"cut-lossless.webp", cutLossless, fileTooShortText},
        {"missing.avif", {}, "No such file or directory"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) != "missing.avif") writeFile(dir.file(c.name), c.bytes);
        std::string error;
        EXPECT_FALSE(decodeImage(dir.file(c.name), error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(error, c.text) << c.name;
        }
    }
}

namespace {

// Every byte string `name` in the file followed by these 4 + 8 bytes: version and flags, then
// width and height (ispe), or the VP8X canvas whose sides less one are 24-bit little-endian.
void patchAfter(std::vector<uint8_t>& bytes, const char* name, uint32_t width, uint32_t height) {
    int patched = 0;
    for (size_t i = 0; i + 16 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], name, 4) != 0) continue;
        uint8_t* p = &bytes[i + 4];
        if (std::strcmp(name, "ispe") == 0) {
            for (int k = 0; k < 4; ++k) {
                p[4 + k] = uint8_t(width >> (24 - 8 * k));
                p[8 + k] = uint8_t(height >> (24 - 8 * k));
            }
        } else {  // "VP8X": chunk size, flags, canvas
            for (int k = 0; k < 3; ++k) {
                p[8 + k] = uint8_t((width - 1) >> (8 * k));
                p[11 + k] = uint8_t((height - 1) >> (8 * k));
            }
        }
        ++patched;
    }
    ASSERT_GT(patched, 0) << name;
}

}  // namespace

// A header may claim any size: what the libraries would hold for it is checked before a codec
// runs, and beyond the decode budget the file fails as an allocation would.
TEST(ModernFormats, HeadersClaimingHugeImagesFailBeforeDecoding) {
    TempDir dir;
    const Rgba picture = coordinatePattern(64, 64);
    std::vector<uint8_t> heic = encodeHeif(picture);
    patchAfter(heic, "ispe", 30000, 30000);
    writeFile(dir.file("huge.heic"), heic);
    std::vector<uint8_t> webp = encodeAnimatedWebp({picture, solid(64, 64, 1, 2, 3)});
    patchAfter(webp, "VP8X", 60000, 60000);
    writeFile(dir.file("huge.webp"), webp);

    const std::optional<HeaderClaim> heifClaim =
        heifHeaderClaim(HeifHead{30000, 30000, 8, false, heic.size(), {}});
    const std::optional<HeaderClaim> webpClaim =
        webpHeaderClaim(WebpHead{60000, 60000, 64, 64, true, true, webp.size()});
    ASSERT_TRUE(heifClaim && webpClaim);
    for (const auto& [name, claim] :
         {std::pair{"huge.heic", *heifClaim}, std::pair{"huge.webp", *webpClaim}}) {
        std::string error;
        EXPECT_FALSE(decodeImage(dir.file(name), error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        if (claim.peakBytes > pixelBudget()) {
            EXPECT_EQ(error, "Cannot allocate memory") << name;
        }
    }
    // The claim holds the finished block and the library's copies beside it.
    EXPECT_GE(heifClaim->peakBytes, uint64_t(30000) * 30000 * 8);
    EXPECT_GE(webpClaim->peakBytes, pixelBlockBytes(60000, 60000));
    // Sides whose sums would wrap count as beyond any budget.
    EXPECT_EQ(
        heifHeaderClaim(HeifHead{int64_t(1) << 31, int64_t(1) << 31, 16, true, 0, {}})->peakBytes,
        UINT64_MAX);
}

namespace {

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    put(out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> fullBox(const char* type, int version, std::vector<uint8_t> fields) {
    fields.insert(fields.begin(), {uint8_t(version), 0, 0, 0});
    return box(type, fields);
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A file whose one item, the primary, has this type, a 64 x 64 'ispe', one more property (a
// whole box, or none) and this data.
std::vector<uint8_t> oneItemHeif(const char* type, const std::vector<uint8_t>& property,
                                 const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> ftyp =
        box("ftyp", {'m', 'i', 'f', '1', 0,   0,   0,   0,   'm', 'i',
                     'f', '1', 'h', 'e', 'i', 'c', 'a', 'v', 'i', 'f'});
    auto meta = [&](uint32_t dataOffset) {
        std::vector<uint8_t> hdlr = {0, 0, 0, 0, 'p', 'i', 'c', 't'};
        hdlr.resize(hdlr.size() + 13);             // reserved, then an empty name
        std::vector<uint8_t> iloc = {0x44, 0x00};  // 4-byte offsets and lengths, no base
        put(iloc, 1, 2);                           // one item:
        put(iloc, 1, 2);                           // id 1, in this file,
        put(iloc, 0, 2);
        put(iloc, 1, 2);  // one extent
        put(iloc, dataOffset, 4);
        put(iloc, data.size(), 4);
        std::vector<uint8_t> infe = {0, 1, 0, 0};
        infe.insert(infe.end(), type, type + 4);
        infe.push_back(0);
        std::vector<uint8_t> ispe;
        put(ispe, 64, 4);
        put(ispe, 64, 4);
        std::vector<uint8_t> ipma = {0, 0, 0, 1, 0, 1};
        ipma.push_back(property.empty() ? 1 : 2);
        ipma.push_back(1);
        if (!property.empty()) ipma.push_back(0x82);
        return fullBox(
            "meta", 0,
            joined({fullBox("hdlr", 0, hdlr), fullBox("pitm", 0, {0, 1}), fullBox("iloc", 0, iloc),
                    fullBox("iinf", 0, joined({{0, 1}, fullBox("infe", 2, infe)})),
                    box("iprp", joined({box("ipco", joined({fullBox("ispe", 0, ispe), property})),
                                        fullBox("ipma", 0, ipma)}))}));
    };
    const uint32_t dataOffset = uint32_t(ftyp.size() + meta(0).size() + 8);
    return joined({ftyp, meta(dataOffset), box("mdat", data)});
}

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            const uint64_t bit = i < 64 ? value >> i & 1 : 0;
            bytes.back() |= uint8_t(bit << (7 - used++));
        }
    }
    void ue(uint64_t value) {
        int length = 0;
        while ((value + 1) >> (length + 1)) ++length;
        bits(0, length);
        bits(value + 1, length + 1);
    }
};

// A sequence header OBU (reduced, for a still picture) allowing frames this large.
std::vector<uint8_t> av1SequenceHeader(uint32_t width, uint32_t height) {
    BitWriter header;
    header.bits(0, 3);   // profile
    header.bits(1, 1);   // still picture
    header.bits(1, 1);   // reduced header
    header.bits(31, 5);  // level
    header.bits(15, 4);  // 16 bits for the width less one
    header.bits(15, 4);  // and for the height
    header.bits(width - 1, 16);
    header.bits(height - 1, 16);
    header.bits(0, 6);
    std::vector<uint8_t> obu(2 + header.bytes.size());
    obu[0] = uint8_t(1 << 3 | 2);  // a sequence header, with its size
    obu[1] = uint8_t(header.bytes.size());
    std::copy(header.bytes.begin(), header.bytes.end(), obu.begin() + 2);
    return obu;
}

// An HEVC sequence parameter set NAL unit for pictures this large.
std::vector<uint8_t> hevcSps(uint32_t width, uint32_t height) {
    BitWriter sps;
    sps.bits(0, 4);   // video parameter set
    sps.bits(0, 3);   // no sub-layers
    sps.bits(1, 1);   // temporal nesting
    sps.bits(0, 96);  // profile, tier and level
    sps.ue(0);        // this set's id
    sps.ue(1);        // 4:2:0
    sps.ue(width);
    sps.ue(height);
    sps.bits(1, 1);
    std::vector<uint8_t> nal = {33 << 1, 1};
    // Emulation prevention, as the encoder inserts it: no 0x0000 followed by 0..3.
    int zeros = 0;
    for (const uint8_t byte : sps.bytes) {
        if (zeros >= 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        nal.push_back(byte);
    }
    return nal;
}

std::vector<uint8_t> hvcCWith(const std::vector<uint8_t>& sps) {
    std::vector<uint8_t> body(22, 0);
    body[0] = 1;
    body[21] = 3;  // 4-byte NAL lengths
    body.insert(body.end(), {1, 0x80 | 33, 0, 1});
    put(body, sps.size(), 2);
    body.insert(body.end(), sps.begin(), sps.end());
    return box("hvcC", body);
}

std::vector<uint8_t> withLength(const std::vector<uint8_t>& nal) {
    std::vector<uint8_t> out;
    put(out, nal.size(), 4);
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

PictureSize largestPictureOf(const std::vector<uint8_t>& file) {
    const std::optional<HeifMeta> meta = readHeifMeta(file.data(), file.size());
    return meta ? heifLargestPicture(*meta) : PictureSize{};
}

}  // namespace

// The sizes the codecs will decode to are read from their own headers, in the configuration or in
// the data, and from the canvases of grids and overlays.
TEST(ModernFormats, PictureSizesAreReadFromEveryItemsOwnHeaders) {
    const Rgba square = coordinatePattern(64, 64);
    const Rgba odd = photoLike(67, 45, 2);
    std::vector<uint8_t> grid = {0, 0, 0, 0};
    put(grid, 640, 2);
    put(grid, 480, 2);
    std::vector<uint8_t> overlay = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    put(overlay, 100000, 4);
    put(overlay, 3, 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int64_t width, height, slack;  // slack: the encoder pads lossy pictures to whole blocks
    };
    const Case cases[] = {
        {"lossless heic", encodeHeif(square), 64, 64, 0},
        {"lossy heic, odd sides", encodeHeif(odd, {.lossless = false}), 67, 45, 24},
        {"avif with alpha", encodeHeif(withAlphaRamp(square), {.av1 = true, .alpha = true}), 64, 64,
         0},
        {"lossy avif, odd sides", encodeHeif(odd, {.av1 = true, .lossless = false}), 67, 45, 8},
        {"sps in the data", oneItemHeif("hvc1", hvcCWith({}), withLength(hevcSps(5000, 3000))),
         5000, 3000, 0},
        {"sequence header in av1C",
         oneItemHeif("av01", box("av1C", joined({{0x81, 0, 0, 0}, av1SequenceHeader(320, 200)})),
                     {}),
         320, 200, 0},
        {"grid", oneItemHeif("grid", {}, grid), 640, 480, 0},
        {"overlay", oneItemHeif("iovl", {}, overlay), 100000, 3, 0},
        {"nothing readable", oneItemHeif("av01", {}, {0xFF, 0xFF}), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PictureSize size = largestPictureOf(c.file);
        EXPECT_GE(size.width, c.width) << c.name;
        EXPECT_LE(size.width, c.width + c.slack) << c.name;
        EXPECT_GE(size.height, c.height) << c.name;
        EXPECT_LE(size.height, c.height + c.slack) << c.name;
    }
}

// A file may claim 64 x 64 in its 'ispe' box and declare a huge canvas, or a huge picture to the
// codec: libheif would allocate that, so the file fails before it runs.
TEST(ModernFormats, ItemsDeclaringHugePicturesFailBeforeDecoding) {
    TempDir dir;
    constexpr uint32_t side = 65000;
    std::vector<uint8_t> overlay = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    put(overlay, side, 4);
    put(overlay, side, 4);
    std::vector<uint8_t> grid = {0, 1, 0, 0};
    put(grid, side, 4);
    put(grid, side, 4);
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"overlay.heif", oneItemHeif("iovl", {}, overlay)},
        {"grid.heif", oneItemHeif("grid", {}, grid)},
    };
    // The codecs' own sizes count as the canvases do.
    const std::optional<HeaderClaim> claim =
        heifHeaderClaim(HeifHead{64, 64, 8, false, 0, PictureSize{side, side}});
    ASSERT_TRUE(claim);
    ASSERT_GT(claim->peakBytes, pixelBudget());
    for (const auto& [name, bytes] : files) {
        writeFile(dir.file(name), bytes);
        std::string error;
        EXPECT_FALSE(decodeImage(dir.file(name), error)) << name;
        EXPECT_EQ(error, "Cannot allocate memory") << name;
    }
}

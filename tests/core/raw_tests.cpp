// Camera raw files (DNG made in code): which pixels each mode shows, the turn by the file's own
// orientation, and files that are damaged, cut or lie about their size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "collection/thumb_item.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/oriented_files.h"
#include "fixtures/raw_files.h"
#include "fixtures/tile_bytes.h"
#include "pipeline/decode_cancel.h"
#include "pipeline/decode_image.h"
#include "pipeline/decode_region.h"
#include "pipeline/formats/raw.h"
#include "pipeline/formats/raw_previews.h"
#include "pipeline/orientation.h"
#include "pipeline/view_mode.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

constexpr int sensorW = 256, sensorH = 192;

// The upright preview: flat 8 x 8 blocks in a 4:4:4 JPEG, so that its lossless turns decode to
// exactly the same pixels.
std::vector<uint8_t> uprightPreview(int width, int height) {
    return encodeJpegWith(blockPattern(width, height), JpegVariant{"444", 1, 1});
}

// The raw data: a grey sensor, nothing like the preview, so a tile tells which one it shows.
Rgba greySensor() {
    return solid(sensorW, sensorH, 120, 120, 120);
}

std::string modeName(ViewMode mode) {
    static const char* names[] = {"center crop", "center + corners", "full thumbnail",
                                  "fit window"};
    const auto index = static_cast<uint32_t>(mode);
    return index < 4 ? names[index] : "mode " + std::to_string(index);
}

// What a tile of a DNG is made from, with the tile of the JPEG file it must equal where the
// preview serves.
struct ChoiceCase {
    const char* what;
    int fullW, fullH;    // full-size preview, 0: none
    int smallW, smallH;  // small preview, 0: none
    ViewMode mode;
    int tw, th;
    const char* source;
    int jpegW, jpegH;  // the preview shown, when one is
};

TEST(RawFile, ShowsThePreviewWhereItHasThePixelsElseDevelopsTheRawData) {
    TempDir dir;
    const ChoiceCase cases[] = {
        {"1:1 with a full-size preview", 256, 192, 32, 24, CenterCrop, 40, 30, previewSource, 256,
         192},
        {"1:1 with a preview of 90 %", 232, 176, 0, 0, CenterCorners, 40, 30, previewSource, 232,
         176},
        {"1:1 with a preview below 90 %", 224, 176, 0, 0, CenterCrop, 40, 30, developedSource, 0,
         0},
        {"1:1 with a small preview only", 0, 0, 64, 48, CenterCorners, 40, 30, developedSource, 0,
         0},
        {"thumbnail within the small preview", 0, 0, 64, 48, FullThumbnail, 40, 30, previewSource,
         64, 48},
        {"thumbnail larger than the small preview, below half the sensor", 0, 0, 64, 48,
         FullThumbnail, 100, 75, halfDevelopedSource, 0, 0},
        {"thumbnail above half the sensor", 0, 0, 64, 48, FitWindow, 200, 150, developedSource, 0,
         0},
        {"thumbnail from the full-size preview", 256, 192, 64, 48, FitWindow, 200, 150,
         previewSource, 256, 192},
        {"thumbnail within both previews: the smaller", 256, 192, 64, 48, FullThumbnail, 40, 30,
         previewSource, 64, 48},
        {"thumbnail between the previews: the larger", 256, 192, 64, 48, FitWindow, 80, 60,
         previewSource, 256, 192},
        {"no preview, small thumbnail", 0, 0, 0, 0, FitWindow, 40, 30, halfDevelopedSource, 0, 0},
        {"no preview, 1:1", 0, 0, 0, 0, CenterCrop, 40, 30, developedSource, 0, 0},
    };
    int n = 0;
    for (const ChoiceCase& c : cases) {
        DngParts parts;
        parts.sensor = greySensor();
        if (c.fullW) parts.fullPreview = uprightPreview(c.fullW, c.fullH);
        if (c.smallW) parts.smallPreview = uprightPreview(c.smallW, c.smallH);
        const std::string path = dir.file("choice" + std::to_string(n) + ".DNG");
        const std::string jpegPath = dir.file("choice" + std::to_string(n++) + ".jpg");
        writeFile(path, encodeDng(parts));
        const std::string what = std::string(c.what) + ", " + modeName(c.mode);

        ThumbItem item;
        item.path = path;
        item.request.tileWidth = c.tw;
        item.request.tileHeight = c.th;
        item.request.viewMode = c.mode;
        item.request.cornerOffset = 2;
        EXPECT_TRUE(loadTile(item)) << what << ": " << item.errorText;
        EXPECT_EQ(item.source, c.source) << what;

        const TileRequest request{c.tw, c.th, c.mode, 2, 0, true};
        const FastTile got = fastTile(path, request);
        EXPECT_EQ(got.error, "") << what;
        if (!got.error.empty()) continue;
        if (c.jpegW) {
            // The preview goes the JPEG file's way: the same tile, in part in the 1:1 modes.
            writeFile(jpegPath, c.jpegW == c.fullW && c.jpegH == c.fullH ? parts.fullPreview
                                                                         : parts.smallPreview);
            const FastTile want = fastTile(jpegPath, request);
            EXPECT_EQ(firstDifference(want, got, c.tw), "") << what;
            EXPECT_EQ(got.windows, want.windows) << what;
            EXPECT_EQ(got.reduction, want.reduction) << what;
        } else {
            // Grey raw data: every pixel the image shows is grey.
            [&] {  // a wrong pixel ends this case only
                for (size_t i = 0; i < got.bytes.size(); i += 4) {
                    ASSERT_EQ(got.bytes[i], got.bytes[i + 1]) << what << ", byte " << i;
                    ASSERT_EQ(got.bytes[i + 1], got.bytes[i + 2]) << what << ", byte " << i;
                }
            }();
            EXPECT_EQ(got.reduction, c.source == halfDevelopedSource ? 2 : 1) << what;
        }
    }
}

TEST(RawFile, InspectReadsSizesOrientationAndPreview) {
    TempDir dir;
    DngParts parts;
    parts.sensor = greySensor();
    parts.fullPreview = uprightPreview(240, 176);
    parts.smallPreview = uprightPreview(32, 24);
    parts.orientation = 8;
    writeFile(dir.file("a.dng"), encodeDng(parts));
    std::string error;
    const std::optional<RawFacts> facts = inspectRaw(dir.file("a.dng"), error);
    ASSERT_TRUE(facts) << error;
    EXPECT_EQ(facts->width, sensorW);
    EXPECT_EQ(facts->height, sensorH);
    EXPECT_EQ(facts->orientation, 8);
    EXPECT_EQ(facts->previewWidth, 240);  // the largest preview
    EXPECT_EQ(facts->previewHeight, 176);
    // The raw data, the 4 x 16-bit image and the RGBA block at least.
    EXPECT_GE(facts->developPeakBytes, uint64_t(sensorW) * sensorH * (2 + 8 + 4));
    EXPECT_LT(facts->halfDevelopPeakBytes, facts->developPeakBytes);
}

// Colour picture of flat 16 x 16 blocks: demosaicing is exact inside a block, whatever the turn.
Rgba flatBlocks(int width, int height) {
    Rgba image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int bx = x / 16, by = y / 16;
            uint8_t* p = image.at(x, y);
            p[0] = uint8_t(40 + 13 * bx + 7 * by);
            p[1] = uint8_t(60 + 17 * by);
            p[2] = uint8_t(200 - 9 * bx - 5 * by);
            p[3] = 255;
        }
    }
    return image;
}

// Pixels of two 1:1 tiles whose window starts at (x0, y0) of the picture, at the centres of the
// picture's 16 x 16 blocks, where demosaicing cannot depend on the turn, differ by at most
// `tolerance`.
std::string blockCentresDiffer(const Tile& want, const Tile& got, int tw, int th, int x0, int y0,
                               int tolerance) {
    for (int y = ((8 - y0) % 16 + 16) % 16; y < th; y += 16) {
        for (int x = ((8 - x0) % 16 + 16) % 16; x < tw; x += 16) {
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * tw + x) * 4 + c;
                if (std::abs(int(want.bytes[i]) - int(got.bytes[i])) > tolerance) {
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    }
    return {};
}

// A DNG stored turned, with the orientation that turns it back, gives the tiles of the picture
// stored upright under "Auto Rotate", and those of the stored picture without it: from the preview
// byte for byte in every mode, from the developed raw data at full and at half size.
TEST(RawFile, TurnsUprightAsItsOrientationSaysUnderAutoRotate) {
    TempDir dir;
    const std::vector<uint8_t> preview = uprightPreview(sensorW, sensorH);
    const Rgba picture = flatBlocks(sensorW, sensorH);
    const auto dngOf = [&](int o, bool withPreview) {
        DngParts parts;
        parts.sensor = storedAs(picture, o);
        if (withPreview) parts.fullPreview = jpegTurnedAs(preview, o);
        parts.orientation = o;
        const std::string path =
            dir.file("o" + std::to_string(o) + (withPreview ? "-preview" : "-raw") + ".dng");
        writeFile(path, encodeDng(parts));
        return path;
    };
    const std::string uprightJpeg = dir.file("upright.jpg");
    writeFile(uprightJpeg, preview);
    const std::string uprightRaw = dngOf(1, false);
    for (int o = 1; o <= 8; ++o) {
        const std::string withPreview = dngOf(o, true);
        const std::string rawOnly = dngOf(o, false);
        const std::string storedJpeg = dir.file("stored" + std::to_string(o) + ".jpg");
        writeFile(storedJpeg, jpegTurnedAs(preview, o));
        for (const bool autoRotate : {true, false}) {
            for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
                const TileRequest r{48, 32, mode, 3, 1, autoRotate};
                const std::string what = "orientation " + std::to_string(o) + ", " +
                                         modeName(mode) + (autoRotate ? "" : ", not turned");
                const FastTile got = fastTile(withPreview, r);
                const FastTile want = fastTile(autoRotate ? uprightJpeg : storedJpeg, r);
                EXPECT_EQ(got.error, "") << what;
                if (!got.error.empty()) continue;
                EXPECT_EQ(firstDifference(want, got, r.tileWidth), "") << what;
            }
            if (!autoRotate) continue;
            // Developed: 1:1 at full size, a small thumbnail at half size.
            for (const TileRequest& r : {TileRequest{64, 48, CenterCrop, 0, 0, true},
                                         TileRequest{48, 36, FullThumbnail, 0, 0, true}}) {
                const std::string what =
                    "developed, orientation " + std::to_string(o) + ", " + modeName(r.viewMode);
                const FastTile got = fastTile(rawOnly, r);
                const FastTile want = fastTile(uprightRaw, r);
                EXPECT_EQ(got.error, "") << what;
                if (!got.error.empty()) continue;
                EXPECT_EQ(got.reduction, want.reduction) << what;
                if (r.viewMode == CenterCrop) {
                    EXPECT_EQ(blockCentresDiffer(want, got, r.tileWidth, r.tileHeight,
                                                 (sensorW - r.tileWidth) / 2,
                                                 (sensorH - r.tileHeight) / 2, 2),
                              "")
                        << what;
                } else {
                    EXPECT_EQ(firstDifference(want, got, r.tileWidth), "") << what;
                }
            }
        }
    }
}

// A preview that cannot be decoded loses nothing: the raw data is developed instead.
TEST(RawFile, ABrokenPreviewLeavesTheRawDataToBeDeveloped) {
    TempDir dir;
    DngParts parts;
    parts.sensor = greySensor();
    parts.fullPreview = uprightPreview(sensorW, sensorH);
    parts.fullPreview.resize(parts.fullPreview.size() / 2);  // its header intact, its scan cut
    writeFile(dir.file("a.dng"), encodeDng(parts));
    for (ViewMode mode : {CenterCrop, FullThumbnail}) {
        ThumbItem item;
        item.path = dir.file("a.dng");
        item.request.tileWidth = 40;
        item.request.tileHeight = 30;
        item.request.viewMode = mode;
        ASSERT_TRUE(loadTile(item)) << modeName(mode) << ": " << item.errorText;
        EXPECT_EQ(item.source, mode == CenterCrop ? developedSource : halfDevelopedSource);
    }
}

// The walk for a raw file's JPEG streams keeps to the bytes: a stream that runs past the end or
// does not start as a JPEG is left out, and images that point back at themselves or each other end
// the walk instead of looping.
TEST(RawFile, TheWalkForJpegStreamsKeepsToTheBytesAndEndsOnLoops) {
    // Little-endian TIFF: header, then one image at 8 with three entries (JPEG offset, JPEG length,
    // sub-images) whose next image is itself; JPEG bytes at 50.
    const auto tiff = [](uint32_t jpegLength, uint32_t subImage, uint8_t jpegStart) {
        std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const auto u16 = [&](uint32_t v) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        };
        const auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        u16(3);
        for (const auto& [tag, type, value] :
             {std::array<uint32_t, 3>{513, 4, 50}, std::array<uint32_t, 3>{514, 4, jpegLength},
              std::array<uint32_t, 3>{330, 13, subImage}}) {
            u16(tag);
            u16(type);
            u32(1);
            u32(value);
        }
        u32(8);  // the next image: itself
        b.resize(50, 0);
        b.insert(b.end(), {jpegStart, 0xD8, 0xFF, 0xD9});
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t found;
    };
    const Case cases[] = {
        {"a stream inside, sub-image pointing back", tiff(4, 8, 0xFF), 1},
        {"a stream past the end", tiff(5, 8, 0xFF), 0},
        {"no JPEG start", tiff(4, 8, 0x00), 0},
        {"sub-image out of the bytes", tiff(4, 0xFFFFFFF0u, 0xFF), 1},
        {"no TIFF", std::vector<uint8_t>(64, 'x'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<EmbeddedJpeg> found = tiffJpegStreams(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(found.size(), c.found);
        if (c.found) {
            EXPECT_EQ(found[0].offset, 50u);
            EXPECT_EQ(found[0].size, 4u);
        }
    }
}

// Peak signal-to-noise ratio of the R, G and B bytes of two pictures of the same size, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    int64_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        squares += d * d;
        ++count;
    }
    if (count == 0 || a.size() != b.size()) return 0;
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

// The 1:1 windows of a Bayer DNG without a preview are developed alone from the raw data with
// LibRaw's numbers (black pattern, white level, camera white balance, matrix, curve and
// auto-brightness), and come close to the same windows of LibRaw's whole development, whose
// demosaicing differs: in both 1:1 modes (corners at the picture's edges), every turn, and the
// loupe's 1:1 region. A cancelled decode gives up with its text.
TEST(RawFile, OneToOneWindowsAreDevelopedAloneCloseToLibRawsDevelopment) {
    // Measured 36 dB for the centre, 31 with corners at the picture's edges (where LibRaw fills its
    // outer pixels otherwise) and 33 for the loupe's region; the colours' means agree within one
    // level: the rest is the demosaicing at the picture's sharp edges.
    constexpr double floorDb = 29;
    TempDir dir;
    const Rgba picture = photoLike(sensorW, sensorH, 5);
    int n = 0;
    for (const std::array<uint16_t, 4> black :
         {std::array<uint16_t, 4>{}, std::array<uint16_t, 4>{40, 24, 28, 63}}) {
        for (const int o : {1, 3, 6, 7}) {
            DngParts parts;
            parts.sensor = storedAs(picture, o);
            parts.orientation = o;
            parts.black = black;
            const std::string path = dir.file("w" + std::to_string(n++) + ".dng");
            writeFile(path, encodeDng(parts));
            std::string error;
            std::optional<DecodedImage> whole = decodeImage(path, error);
            ASSERT_TRUE(whole) << error;
            whole = uprightImage(std::move(*whole), o);
            ASSERT_TRUE(whole);
            ASSERT_EQ(whole->width, sensorW);
            const std::string what =
                "orientation " + std::to_string(o) + (black[0] ? ", black pattern" : ", no black");
            for (const TileRequest& r : {TileRequest{96, 64, CenterCrop, 0, 1, true},
                                         TileRequest{120, 90, CenterCorners, 0, 0, true}}) {
                SCOPED_TRACE(what + ", " + modeName(r.viewMode));
                const std::optional<TileImage> image = decodeForTile(path, r, error);
                ASSERT_TRUE(image) << error;
                EXPECT_TRUE(image->windows);
                EXPECT_STREQ(image->source, developedSource);
                const FastTile got = fastTile(path, r);
                const Tile want = wholeTile(*whole, r);
                EXPECT_GE(psnr(got.bytes, want.bytes), floorDb);
            }
            SCOPED_TRACE(what + ", loupe");
            const PixelRect region{70, 50, 110, 90};
            const std::optional<TileImage> loupe = decodeRegion(path, region, true, error);
            ASSERT_TRUE(loupe) << error;
            ASSERT_TRUE(loupe->windows);
            EXPECT_EQ(loupe->width, sensorW);
            std::vector<uint8_t> got, want;
            for (int y = region.y; y < region.y + region.height; ++y) {
                const uint8_t* row = loupe->windows->bands.at(region.x, y);
                ASSERT_NE(row, nullptr);
                got.insert(got.end(), row, row + region.width * 4);
                const uint8_t* wholeRow =
                    whole->pixels + (int64_t(y) * whole->width + region.x) * 4;
                want.insert(want.end(), wholeRow, wholeRow + region.width * 4);
            }
            EXPECT_GE(psnr(got, want), floorDb);
        }
    }
    DngParts parts;
    parts.sensor = picture;
    writeFile(dir.file("cancel.dng"), encodeDng(parts));
    const std::atomic<bool> cancelled = true;
    const DecodeCancelScope scope(cancelled);
    std::string error;
    EXPECT_FALSE(
        decodeForTile(dir.file("cancel.dng"), TileRequest{40, 30, CenterCrop, 0, 0, true}, error));
    EXPECT_EQ(error, decodeCancelledText);
}

// Damaged, cut and hostile raw files fail with LibRaw's reason (or, cut behind the raw data, still
// show it), quickly, and never crash.
TEST(RawFile, BrokenFilesFailWithLibRawsReason) {
    TempDir dir;
    DngParts parts;
    parts.sensor = flatBlocks(sensorW, sensorH);
    parts.fullPreview = uprightPreview(sensorW, sensorH);
    parts.smallPreview = uprightPreview(32, 24);
    const std::vector<uint8_t> dng = encodeDng(parts);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;  // null: any text, or a decode
    };
    std::vector<Case> cases = {
        {"empty.dng", {}, emptyFileText},
        {"zeros.NEF", std::vector<uint8_t>(1000, 0), "Unsupported file format or not RAW file"},
        {"text.arw", std::vector<uint8_t>(1000, 'x'), "Unsupported file format or not RAW file"},
    };
    for (size_t keep : {size_t(8), size_t(100), dng.size() / 4, dng.size() / 2, dng.size() - 1}) {
        cases.push_back(
            {"cut.dng", std::vector<uint8_t>(dng.begin(), dng.begin() + long(keep)), nullptr});
    }
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeFile(path, c.bytes);
        for (ViewMode mode : {CenterCrop, FullThumbnail}) {
            const std::string what =
                std::string(c.name) + " of " + std::to_string(c.bytes.size()) + " bytes";
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            const std::optional<TileImage> image =
                decodeForTile(path, TileRequest{40, 30, mode, 0, 0, true}, error);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << what;
            if (c.text) {
                EXPECT_FALSE(image) << what;
                EXPECT_EQ(error, c.text) << what;
            } else if (!image) {
                EXPECT_NE(error, "") << what;
            }
        }
    }
}

// A sensor whose pixels are not square shows the whole frame in its true proportions on every road
// a development takes: half size for a small thumbnail, full size for a large one and 1:1, the
// whole picture for the loupe.
TEST(RawFile, NonSquarePixelsDevelopToTheWholeFrameInItsProportions) {
    TempDir dir;
    struct Case {
        float scaleX, scaleY;
        int width, height;  // developed
    };
    for (const Case& c : {Case{2, 1, sensorW * 2, sensorH}, Case{1, 2, sensorW, sensorH * 2}}) {
        DngParts parts;
        parts.sensor = greySensor();
        parts.defaultScaleX = c.scaleX;
        parts.defaultScaleY = c.scaleY;
        const std::string path = dir.file("aspect.dng");
        writeFile(path, encodeDng(parts));
        for (const TileRequest& r : {TileRequest{48, 48, FullThumbnail, 0, 0, true},
                                     TileRequest{600, 600, FullThumbnail, 0, 0, true},
                                     TileRequest{48, 48, CenterCrop, 0, 0, true}}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                         modeName(r.viewMode) + ", tile " + std::to_string(r.tileWidth));
            std::string error;
            const std::optional<TileImage> tile = decodeForTile(path, r, error);
            ASSERT_TRUE(tile) << error;
            EXPECT_EQ(tile->width, c.width);
            EXPECT_EQ(tile->height, c.height);
            if (tile->windows) continue;
            // The pixels cover the frame they claim to, at their reduction.
            EXPECT_NEAR(tile->image.width * tile->reduction, c.width, tile->reduction);
            EXPECT_NEAR(tile->image.height * tile->reduction, c.height, tile->reduction);
        }
        std::string error;
        const std::optional<DecodedImage> whole = decodeImage(path, error);
        ASSERT_TRUE(whole) << error;
        EXPECT_EQ(whole->width, c.width);
        EXPECT_EQ(whole->height, c.height);
    }
}

// Raw data LibRaw finds damaged while it decodes on fails with the damage's text on every road a
// development takes (half and full size, every mode, the whole picture): never a sound-looking tile
// of whatever the damaged data decoded to.
TEST(RawFile, DataLibRawFindsDamagedFailsWithTheDamagesText) {
    TempDir dir;
    DngParts parts;
    parts.sensor = greySensor();
    parts.damagedData = true;
    const std::string path = dir.file("damaged.dng");
    writeFile(path, encodeDng(parts));
    const std::string damage = "Data corrupted at byte";
    for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
        for (const int tile : {40, 400}) {  // developed at half and at full size
            SCOPED_TRACE(modeName(mode) + ", tile " + std::to_string(tile));
            ThumbItem item;
            item.path = path;
            item.request = TileRequest{tile, tile * 3 / 4, mode, 0, 0, true};
            EXPECT_FALSE(loadTile(item));
            EXPECT_EQ(item.errorText.substr(0, damage.size()), damage) << item.errorText;
            EXPECT_FALSE(item.tile);
        }
    }
    std::string error;
    EXPECT_FALSE(decodeImage(path, error));
    EXPECT_EQ(error.substr(0, damage.size()), damage) << error;
}

// A header that claims more than the budget is refused before LibRaw unpacks anything: fast, and
// with the runtime's text for memory refused.
TEST(RawFile, AClaimBeyondTheBudgetFailsBeforeUnpacking) {
    TempDir dir;
    DngParts parts;
    parts.sensor = greySensor();
    parts.claimedWidth = 60000;
    parts.claimedHeight = 60000;
    const std::string path = dir.file("claim.dng");
    writeFile(path, encodeDng(parts));
    std::string error;
    const std::optional<RawFacts> facts = inspectRaw(path, error);
    ASSERT_TRUE(facts) << error;
    ASSERT_EQ(facts->width, 60000);
    ASSERT_FALSE(fitsPixelBudget(facts->halfDevelopPeakBytes));
    for (ViewMode mode : {CenterCrop, FullThumbnail}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(decodeForTile(path, TileRequest{40, 30, mode, 0, 0, true}, error));
        EXPECT_EQ(error, "Cannot allocate memory");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    EXPECT_FALSE(decodeImage(path, error));
    EXPECT_EQ(error, "Cannot allocate memory");
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "collection/thumb_item.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/oriented_files.h"
#include "fixtures/tile_bars.h"
#include "fixtures/tile_bytes.h"
#include "pipeline/decode_image.h"
#include "pipeline/decoded_image.h"
#include "pipeline/jpeg_windows.h"
#include "pipeline/orientation.h"
#include "pipeline/tile_composer.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

// The requests of the 1:1 modes that show every window of an image: each step of the centre
// crop's walk until it has wrapped, each corner offset, and each step of the corner layout's centre
// walk until it has wrapped.
std::vector<TileRequest> oneToOneRequests(int W, int H, int tw, int th) {
    std::vector<TileRequest> requests;
    for (int step = 0;; ++step) {
        requests.push_back(TileRequest{tw, th, CenterCrop, 0, step});
        const TileStep copy = planCenterCrop(tw, th, W, H, step).steps.back();
        if (step > 0 && copy.sx == 0 && copy.sy == 0) break;
    }
    for (int offset = 0; offset <= 9; ++offset) {
        requests.push_back(TileRequest{tw, th, CenterCorners, offset, 0});
    }
    for (int step = 1;; ++step) {
        requests.push_back(TileRequest{tw, th, CenterCorners, 4, step});
        const TilePlan plan = planCenterCorners(tw, th, W, H, 0.4f, step);
        if (plan.mode != CenterCorners) break;  // drawn as a centre crop without steps
        if (plan.steps.back().sx == 0 && plan.steps.back().sy == 0) break;
    }
    return requests;
}

struct IdentityCase {
    JpegVariant variant;
    bool partial;  // whether the windows are decoded in part
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.variant.name;
}

class JpegWindows : public ::testing::TestWithParam<IdentityCase> {};

}  // namespace

// Every 1:1 tile made from the decoded windows is byte for byte the tile of a full decode.
TEST_P(JpegWindows, TilesEqualThoseOfAFullDecode) {
    const IdentityCase& c = GetParam();
    TempDir dir;
    struct Size {
        int width, height;
    };
    // Odd sizes, a size of whole MCUs, and one narrower than the larger tile.
    const Size sizes[] = {{301, 203}, {256, 160}, {99, 211}};
    const Size tiles[] = {{45, 33}, {128, 96}};
    int partial = 0;
    for (const Size& s : sizes) {
        const std::string path = dir.file(std::to_string(s.width) + ".jpg");
        writeFile(path, encodeJpegWith(photoLike(s.width, s.height, uint32_t(s.width)), c.variant));
        std::string error;
        const std::optional<DecodedImage> whole = decodeImage(path, error);
        EXPECT_TRUE(whole) << error;
        if (!whole) continue;
        for (const Size& t : tiles) {
            for (const TileRequest& r : oneToOneRequests(s.width, s.height, t.width, t.height)) {
                const FastTile got = fastTile(path, r);
                EXPECT_EQ(got.error, "");
                if (!got.error.empty()) continue;
                partial += got.windows;
                const std::string difference =
                    firstDifference(wholeTile(*whole, r), got, r.tileWidth);
                EXPECT_EQ(difference, "")
                    << s.width << "x" << s.height << ", tile " << t.width << "x" << t.height
                    << ", mode " << r.viewMode << ", offset " << r.cornerOffset << ", step "
                    << r.cropStep;
            }
        }
    }
    if (c.partial) {
        EXPECT_GT(partial, 0) << "the windows were never decoded in part";
    } else {
        EXPECT_EQ(partial, 0) << "decoded in part though the file does not allow it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, JpegWindows,
    ::testing::Values(
        IdentityCase{{"444", 1, 1}, true}, IdentityCase{{"422", 2, 1}, true},
        IdentityCase{{"420", 2, 2}, true}, IdentityCase{{"440", 1, 2}, true},
        IdentityCase{{"411", 4, 1}, true}, IdentityCase{{"grey", 1, 1, true}, true},
        IdentityCase{{"grey_2x2_factors", 2, 2, true}, true},
        IdentityCase{{"420_restart_every_7_mcus", 2, 2, false, false, false, false, 7}, true},
        IdentityCase{{"422_restart_every_mcu", 2, 1, false, false, false, false, 1}, true},
        IdentityCase{{"420_progressive", 2, 2, false, false, true}, false},
        IdentityCase{{"grey_progressive", 1, 1, true, false, true}, false},
        IdentityCase{{"420_arithmetic", 2, 2, false, false, false, true}, false}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.variant.name; });

namespace {

// The encoded file with `extra` put in front of its final end-of-image marker.
std::vector<uint8_t> beforeEnd(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& extra) {
    jpeg.insert(jpeg.end() - 2, extra.begin(), extra.end());
    return jpeg;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Where a scan's entropy-coded data starts and ends (before the end marker).
struct ScanData {
    size_t begin = 0, end = 0;
};
ScanData scanData(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            return ScanData{i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]), jpeg.size() - 2};
        }
    }
    return {};
}

// The file with its baseline frame header claiming another size.
std::vector<uint8_t> claiming(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            break;
        }
    }
    return jpeg;
}

// The item as the loader leaves it: its tile made from the windows first and, where they came
// before the rest of the file was read, that rest checked. shownFirst: the windows came first.
ThumbItem loadedWindowsFirst(const std::string& path, const TileRequest& request,
                             bool& shownFirst) {
    ThumbItem item;
    item.path = path;
    item.request = request;
    loadTile(item, RestCheck::Later);
    shownFirst = item.restUnchecked;
    if (!shownFirst) return item;
    ThumbItem checked = item.withoutTile();
    if (checkTileRest(checked)) {
        item.restUnchecked = false;
        return item;
    }
    return checked;
}

// The outcome of loading windows first is that of loadTile reading the whole file at once.
void expectSameOutcome(const std::string& path, const TileRequest& request,
                       const std::string& label, bool& shownFirst) {
    ThumbItem now;
    now.path = path;
    now.request = request;
    const bool loaded = loadTile(now);
    const ThumbItem first = loadedWindowsFirst(path, request, shownFirst);
    EXPECT_FALSE(first.restUnchecked) << label;
    EXPECT_EQ(bool(first.tile), loaded) << label;
    EXPECT_EQ(first.errorText, now.errorText) << label;
    EXPECT_EQ(first.damaged, now.damaged) << label;
    if (loaded && first.tile) {
        const size_t bytes = size_t(request.tileWidth) * request.tileHeight * 4;
        EXPECT_EQ(std::memcmp(first.tile.get(), now.tile.get(), bytes), 0) << label;
    }
}

}  // namespace

// Each mode fails exactly as the full decode does, which also fails on the library's warnings: data
// cut short or a marker behind the scan are found even behind the last row a 1:1 tile needs. A
// header that ends early names the library's warning.
TEST(JpegTile, FailuresKeepTheTextsOfAFullDecode) {
    TempDir dir;
    const std::vector<uint8_t> photo =
        encodeJpegWith(photoLike(301, 203, 5), JpegVariant{"420", 2, 2});
    writeFile(dir.file("empty.jpg"), {});
    writeFile(dir.file("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    writeFile(dir.file("cut-in-header.jpg"), cut(photo, 100));
    writeFile(dir.file("no-frame.jpg"), {0xFF, 0xD8, 0xFF, 0xD9});
    // Cut inside the scan's first bytes: far too short for its picture.
    writeFile(dir.file("cut-in-scan.jpg"), cut(photo, scanData(photo).begin + 4));
    // A second frame header behind the scan: found only when the whole file is read.
    writeFile(dir.file("frame-after-scan.jpg"),
              beforeEnd(photo, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01,
                                0x11, 0x00}));
    writeFile(dir.file("huge.jpg"), claiming(photo, 65500, 65500));
    const bool overBudget = pixelBlockBytes(65500, 65500) > pixelBudget();
    struct Case {
        std::string name;
        std::string text;  // empty: whatever the full decode says
    };
    const Case cases[] = {
        {"empty.jpg", emptyFileText},
        {"text.jpg", "Not a JPEG file: starts with 0x68 0x65"},
        {"missing.jpg", "No such file or directory"},
        {"cut-in-header.jpg", "Premature end of JPEG file"},
        {"no-frame.jpg", "The image has no pixels (width or height is 0)"},
        {"cut-in-scan.jpg", fileTooShortText},
        {"frame-after-scan.jpg", "Invalid JPEG file structure: two SOF markers"},
        {"huge.jpg", overBudget ? "Cannot allocate memory" : ""},
    };
    for (const Case& c : cases) {
        std::string wholeError;
        EXPECT_FALSE(decodeImage(dir.file(c.name), wholeError)) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(wholeError, c.text) << c.name;
        }
        for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
            std::string error = "stale";
            EXPECT_FALSE(decodeForTile(dir.file(c.name), TileRequest{40, 30, mode, 0, 0}, error))
                << c.name << ", mode " << mode;
            EXPECT_EQ(error, wholeError) << c.name << ", mode " << mode;
            bool shownFirst = false;
            expectSameOutcome(dir.file(c.name), TileRequest{40, 30, mode, 0, 0},
                              c.name + " windows first, mode " + std::to_string(int(mode)),
                              shownFirst);
            // The second frame lies behind the windows: they show before the file fails.
            EXPECT_EQ(shownFirst, c.name == "frame-after-scan.jpg" && isOneToOne(mode)) << c.name;
        }
    }
}

// The thumbnail modes decode at 1/2, 1/4 or 1/8 only where the part drawn keeps at least twice the
// drawn size; the tile then stays close to today's, with the same bars, and is today's otherwise.
TEST(JpegTile, ThumbnailsDecodeReducedOnlyWhereTwiceTheDrawnSizeRemains) {
    TempDir dir;
    struct Case {
        int width, height, tw, th;
        ViewMode mode;
        int reduction;
    };
    const Case cases[] = {
        {301, 203, 100, 75, FullThumbnail, 1},  // drawn 100 x 67
        {400, 300, 100, 75, FullThumbnail, 2},  // exactly twice at 1/2
        {399, 300, 100, 75, FullThumbnail, 1},
        {1600, 1200, 100, 75, FullThumbnail, 8},
        {1599, 1200, 100, 75, FullThumbnail, 4},
        {1203, 1600, 150, 100, FullThumbnail, 8},  // drawn 75 x 100
        {1203, 1599, 150, 100, FullThumbnail, 4},  // a row short of 8 * 2 * 100
        {1600, 1200, 100, 100, FitWindow, 4},      // the 1200 x 1200 window counts
        {1600, 1200, 75, 75, FitWindow, 8},
        {301, 203, 100, 75, FitWindow, 1},
        {1600, 1200, 100, 75, ViewMode(9), 8},  // drawn as "Full thumbnail"
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 ", tile " + std::to_string(c.tw) + "x" + std::to_string(c.th) +
                                 ", mode " + std::to_string(static_cast<uint32_t>(c.mode));
        const std::string path =
            dir.file(std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
        writeFile(path, encodeJpeg(photoLike(c.width, c.height, 3), 90));
        std::string error;
        const std::optional<DecodedImage> whole = decodeImage(path, error);
        EXPECT_TRUE(whole) << error;
        if (!whole) continue;
        const TileRequest r{c.tw, c.th, c.mode, 0, 0};
        const Tile want = wholeTile(*whole, r);
        const FastTile got = fastTile(path, r);
        EXPECT_EQ(got.error, "") << name;
        if (!got.error.empty()) continue;
        EXPECT_EQ(got.reduction, c.reduction) << name;
        EXPECT_EQ(got.mode, want.mode) << name;
        if (c.reduction == 1) {
            EXPECT_EQ(firstDifference(want, got, c.tw), "") << name;
            continue;
        }
        EXPECT_GE(colourPsnr(want.bytes, got.bytes), 40.0) << name;
        const PixelRect placed = picturePlace(c.mode, c.tw, c.th, c.width, c.height);
        EXPECT_EQ(firstBarDifference(want, got, c.tw, c.th, placed), "") << name;
    }
}

// A 1:1 tile of a large image holds only the bands around its windows, not the whole picture.
TEST(JpegTile, OneToOneTilesHoldOnlyTheirBands) {
    TempDir dir;
    const std::string path = dir.file("large.jpg");
    writeFile(path, encodeJpeg(photoLike(2000, 1500, 4), 90));
    for (const ViewMode mode : {CenterCrop, CenterCorners}) {
        std::string error;
        const std::optional<TileImage> image =
            decodeForTile(path, TileRequest{100, 75, mode, 0, 0}, error);
        ASSERT_TRUE(image && image->windows) << "mode " << mode << ": " << error;
        int64_t rows = 0;
        for (const ImageBands::Band& band : image->windows->bands.bands) rows += band.rows;
        EXPECT_LT(rows * image->windows->bands.columns, 2000 * 1500 / 4) << "mode " << mode;
        EXPECT_EQ(image->image.pixels, nullptr);
    }
}

namespace {

DecodedImage copyOf(const DecodedImage& image) {
    const size_t bytes = size_t(image.width) * image.height * 4;
    DecodedImage copy(image.width, image.height, static_cast<uint8_t*>(std::malloc(bytes)));
    std::memcpy(copy.pixels, image.pixels, bytes);
    copy.damaged = image.damaged;
    return copy;
}

// 64 bytes of the scan, at `fraction` of its data, overwritten with noise that holds no 0xFF.
std::vector<uint8_t> damagedAt(std::vector<uint8_t> jpeg, double fraction) {
    const ScanData scan = scanData(jpeg);
    const size_t at = scan.begin + size_t(double(scan.end - scan.begin) * fraction);
    uint32_t seed = 99;
    for (size_t i = at; i < at + 64; ++i)
        jpeg[i] = uint8_t((seed = seed * 1103515245 + 12345) >> 24) % 0xFF;
    return jpeg;
}

}  // namespace

// A damaged file gets the outcome of a full decode in every mode, whether the damage lies above the
// rows a 1:1 tile needs (they are skipped, but their data is read through), inside them, below
// them, or in the markers behind the scan; with and without the picture turned upright. The 1:1
// tiles are those of the full decode, pixel for pixel, and so is the damaged flag in every mode.
// Loaded windows first, a tile whose damage lies outside its windows shows first, and the check of
// the rest finds the damage and gives the same outcome; a sound file's windows stand.
TEST(JpegTile, DamagedFilesGiveTheOutcomeOfAFullDecodeInEveryMode) {
    TempDir dir;
    const Rgba picture = photoLike(2048, 1536, 11);
    JpegVariant plain{"420", 2, 2};
    JpegVariant restarts{"420_restarts", 2, 2};
    restarts.restartInterval = 4;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    int shownFirst = 0;
    for (const JpegVariant& variant : {plain, restarts}) {
        // Stored on its side: upright, the centre window comes from other rows of the file.
        const std::vector<uint8_t> jpeg = withExifOrientation(encodeJpegWith(picture, variant), 6);
        const std::string soundPath = dir.file(variant.name + "-sound.jpg");
        writeFile(soundPath, jpeg);
        EXPECT_TRUE(jpegFileSound(soundPath)) << variant.name;
        for (const ViewMode mode : {CenterCrop, CenterCorners}) {
            bool first = false;
            expectSameOutcome(soundPath, TileRequest{160, 120, mode, 0, 0, true},
                              variant.name + " sound, mode " + std::to_string(int(mode)), first);
            EXPECT_TRUE(first) << variant.name;
        }
        const ScanData scan = scanData(jpeg);
        const std::string v = variant.name + "-";
        cases.push_back({v + "damage-at-10", damagedAt(jpeg, 0.10)});
        cases.push_back({v + "damage-at-50", damagedAt(jpeg, 0.50)});
        cases.push_back({v + "damage-at-90", damagedAt(jpeg, 0.90)});
        cases.push_back({v + "junk-before-end", beforeEnd(jpeg, std::vector<uint8_t>(16, 0x12))});
        cases.push_back(
            {v + "cut-at-95", cut(jpeg, scan.begin + (scan.end - scan.begin) * 95 / 100)});
        cases.push_back(
            {v + "cut-at-30", cut(jpeg, scan.begin + (scan.end - scan.begin) * 30 / 100)});
        cases.push_back({v + "cut-at-start", cut(jpeg, scan.begin + 4)});
        cases.push_back({v + "cut-at-1", cut(jpeg, scan.begin + (scan.end - scan.begin) / 100)});
    }
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name + ".jpg");
        writeFile(path, c.bytes);
        std::string wholeError;
        const std::optional<DecodedImage> whole = decodeImage(path, wholeError);
        EXPECT_TRUE(!whole || whole->damaged) << c.name << ": the damage went unseen";
        for (const bool autoRotate : {false, true}) {
            // The full decode, turned upright as a tile shows it.
            std::optional<DecodedImage> shown;
            if (whole) shown = autoRotate ? uprightImage(copyOf(*whole), 6) : copyOf(*whole);
            for (const ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
                const TileRequest r{160, 120, mode, 0, 0, autoRotate};
                const std::string label = c.name + ", mode " +
                                          std::to_string(static_cast<uint32_t>(mode)) +
                                          (autoRotate ? ", turned" : "");
                std::string error;
                std::optional<TileImage> image = decodeForTile(path, r, error);
                EXPECT_EQ(image.has_value(), whole.has_value()) << label << ": " << error;
                if (image.has_value() != whole.has_value()) continue;
                if (!image) {
                    EXPECT_EQ(error, wholeError) << label;
                    continue;
                }
                EXPECT_TRUE(image->damaged) << label;
                if (mode == CenterCrop || mode == CenterCorners) {
                    EXPECT_EQ(firstDifference(wholeTile(*shown, r), fastTile(path, r), r.tileWidth),
                              "")
                        << label;
                    bool first = false;
                    expectSameOutcome(path, r, label + ", windows first", first);
                    if (first) {
                        EXPECT_FALSE(jpegFileSound(path)) << label;
                        ++shownFirst;
                    }
                }
            }
        }
    }
    // The damage at 90 % and the bytes before the end lie outside every window of either layout.
    EXPECT_GE(shownFirst, 2 * 2 * 2 * 2) << "no tile showed before its damage was found";
}

// A file that libjpeg decodes on after a warning shows the rows it holds, the rest in the tile
// background, and is flagged damaged; stray bytes before a marker lose no pixel.
TEST(JpegTile, DamagedFilesShowTheRowsTheyHold) {
    TempDir dir;
    const Rgba picture = photoLike(320, 240, 21);
    JpegVariant progressive{"420_progressive", 2, 2};
    progressive.progressive = true;
    for (const JpegVariant& variant : {JpegVariant{"420", 2, 2}, JpegVariant{"444", 1, 1}}) {
        const std::vector<uint8_t> jpeg = encodeJpegWith(picture, variant);
        writeFile(dir.file("sound.jpg"), jpeg);
        std::string error;
        const std::optional<DecodedImage> sound = decodeImage(dir.file("sound.jpg"), error);
        ASSERT_TRUE(sound && !sound->damaged) << error;
        const size_t rowBytes = size_t(sound->width) * 4;

        // Stray bytes before a marker: every row is there.
        writeFile(dir.file("junk.jpg"), beforeEnd(jpeg, std::vector<uint8_t>(16, 0x12)));
        std::optional<DecodedImage> junk = decodeImage(dir.file("junk.jpg"), error);
        ASSERT_TRUE(junk) << variant.name << ": " << error;
        EXPECT_TRUE(junk->damaged);
        EXPECT_EQ(std::memcmp(junk->pixels, sound->pixels, rowBytes * 240), 0) << variant.name;

        // Cut at 40 % of its data: the top third is the sound picture's, the bottom half is
        // background, and nothing is reported but the flag.
        const ScanData scan = scanData(jpeg);
        writeFile(dir.file("cut.jpg"), cut(jpeg, scan.begin + (scan.end - scan.begin) * 4 / 10));
        error = "untouched";
        std::optional<DecodedImage> cutImage = decodeImage(dir.file("cut.jpg"), error);
        ASSERT_TRUE(cutImage) << variant.name << ": " << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(cutImage->damaged);
        EXPECT_EQ(std::memcmp(cutImage->pixels, sound->pixels, rowBytes * 80), 0) << variant.name;
        for (size_t i = rowBytes * 120; i < rowBytes * 240; ++i) {
            ASSERT_EQ(cutImage->pixels[i], i % 4 == 3 ? 255 : 192) << variant.name << " byte " << i;
        }

        // Cut inside its first row of MCUs: no row to show, today's text.
        writeFile(dir.file("no-row.jpg"), cut(jpeg, scan.begin + (scan.end - scan.begin) / 40));
        EXPECT_FALSE(decodeImage(dir.file("no-row.jpg"), error)) << variant.name;
        EXPECT_EQ(error, "Premature end of JPEG file") << variant.name;

        // loadTile carries the flag to the item, and clears it for a sound file.
        ThumbItem item;
        item.path = dir.file("cut.jpg");
        item.request.tileWidth = 80, item.request.tileHeight = 60,
        item.request.viewMode = FullThumbnail;
        ASSERT_TRUE(loadTile(item)) << item.errorText;
        EXPECT_TRUE(item.damaged);
        item.path = dir.file("sound.jpg");
        ASSERT_TRUE(loadTile(item)) << item.errorText;
        EXPECT_FALSE(item.damaged);
    }
    // A progressive file cut in a later scan: every row is there, only coarser.
    const std::vector<uint8_t> jpeg = encodeJpegWith(picture, progressive);
    writeFile(dir.file("progressive-cut.jpg"), cut(jpeg, jpeg.size() * 8 / 10));
    std::string error;
    std::optional<DecodedImage> image = decodeImage(dir.file("progressive-cut.jpg"), error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->damaged);
    const size_t last = (size_t(image->width) * image->height - 1) * 4;
    EXPECT_FALSE(image->pixels[last] == 192 && image->pixels[last + 1] == 192 &&
                 image->pixels[last + 2] == 192);
}

namespace {

// The file with `extra` put in front of the first marker `code` behind its start.
std::vector<uint8_t> beforeMarker(std::vector<uint8_t> jpeg, uint8_t code,
                                  const std::vector<uint8_t>& extra) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) {
            jpeg.insert(jpeg.begin() + long(i), extra.begin(), extra.end());
            return jpeg;
        }
    }
    ADD_FAILURE() << "no marker " << int(code);
    return jpeg;
}

// The file with its JFIF segment's major version set.
std::vector<uint8_t> withJfifMajor(std::vector<uint8_t> jpeg, uint8_t major) {
    const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0};
    const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(jfif), std::end(jfif));
    EXPECT_NE(at, jpeg.end()) << "no JFIF segment";
    if (at != jpeg.end()) *(at + 5) = major;
    return jpeg;
}

}  // namespace

// Warnings in the headers (stray bytes between segments, an unknown JFIF revision) lose no pixel:
// such a file shows its whole picture, not flagged damaged, in every mode. Stray bytes in the data
// (before a restart marker) are damage.
TEST(JpegTile, HeaderWarningsShowThePictureUndamagedInEveryMode) {
    TempDir dir;
    const Rgba picture = photoLike(320, 240, 13);
    JpegVariant plain{"420", 2, 2};
    JpegVariant progressive{"420_progressive", 2, 2};
    progressive.progressive = true;
    JpegVariant restarts{"420_restarts", 2, 2};
    restarts.restartInterval = 4;
    const std::vector<uint8_t> junk{0x12, 0x34};
    struct Case {
        std::string name;
        JpegVariant variant;
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>, const std::vector<uint8_t>&);
        bool damaged = false;
    };
    const Case cases[] = {
        {"junk-before-dqt", plain, [](auto j, auto& x) { return beforeMarker(j, 0xDB, x); }},
        {"junk-before-app0", plain, [](auto j, auto& x) { return beforeMarker(j, 0xE0, x); }},
        {"junk-before-sos", plain, [](auto j, auto& x) { return beforeMarker(j, 0xDA, x); }},
        {"junk-before-com", plain,
         [](auto j, auto& x) {  // a comment segment with the junk before it
             std::vector<uint8_t> bytes = x;
             bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'});
             return beforeMarker(j, 0xDB, bytes);
         }},
        {"jfif-revision-2", plain, [](auto j, auto&) { return withJfifMajor(j, 2); }},
        {"progressive-junk-before-dqt", progressive,
         [](auto j, auto& x) { return beforeMarker(j, 0xDB, x); }},
        {"junk-before-rst", restarts, [](auto j, auto& x) { return beforeMarker(j, 0xD0, x); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = encodeJpegWith(picture, c.variant);
        writeFile(dir.file("sound.jpg"), jpeg);
        const std::string path = dir.file(c.name + ".jpg");
        writeFile(path, c.damage(jpeg, junk));
        std::string error;
        const std::optional<DecodedImage> sound = decodeImage(dir.file("sound.jpg"), error);
        ASSERT_TRUE(sound) << error;
        const std::optional<DecodedImage> whole = decodeImage(path, error);
        ASSERT_TRUE(whole) << error;
        EXPECT_EQ(whole->damaged, c.damaged);
        if (!c.damaged) {
            EXPECT_EQ(std::memcmp(whole->pixels, sound->pixels, size_t(320) * 240 * 4), 0);
        }
        for (const ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
            const TileRequest r{160, 120, mode, 0, 0};
            std::optional<TileImage> tile = decodeForTile(path, r, error);
            ASSERT_TRUE(tile) << "mode " << mode << ": " << error;
            EXPECT_EQ(tile->damaged, c.damaged) << "mode " << mode;
            if (c.damaged) continue;
            EXPECT_EQ(
                firstDifference(fastTile(dir.file("sound.jpg"), r), fastTile(path, r), r.tileWidth),
                "")
                << "mode " << mode;
        }
    }
}

// Sampling factors TurboJPEG has no name for ("Could not determine subsampling type") are libjpeg's
// to decode, in every mode: the 1:1 tiles are the full decode's, the thumbnails close to it.
TEST(JpegTile, SamplingsTurboJpegCannotNameDecodeInEveryMode) {
    TempDir dir;
    const Rgba picture = photoLike(301, 203, 17);
    for (const JpegVariant& variant :
         {JpegVariant{"311", 3, 1}, JpegVariant{"131", 1, 3}, JpegVariant{"321", 3, 2}}) {
        SCOPED_TRACE(variant.name);
        const std::string path = dir.file(variant.name + ".jpg");
        writeFile(path, encodeJpegWith(picture, variant));
        std::string error;
        const std::optional<DecodedImage> whole = decodeImage(path, error);
        ASSERT_TRUE(whole) << error;
        EXPECT_FALSE(whole->damaged);
        ASSERT_EQ(whole->width, 301);
        ASSERT_EQ(whole->height, 203);
        EXPECT_GT(colourPsnr(std::vector<uint8_t>(whole->pixels, whole->pixels + 301 * 203 * 4),
                             picture.pixels),
                  30);
        for (const ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
            const TileRequest r{80, 60, mode, 0, 0};
            const std::optional<TileImage> tile = decodeForTile(path, r, error);
            ASSERT_TRUE(tile) << "mode " << mode << ": " << error;
            EXPECT_FALSE(tile->damaged) << "mode " << mode;
            const FastTile got = fastTile(path, r);
            EXPECT_EQ(got.error, "") << "mode " << mode;
            if (mode == CenterCrop || mode == CenterCorners) {
                EXPECT_EQ(firstDifference(wholeTile(*whole, r), got, r.tileWidth), "")
                    << "mode " << mode;
            } else {
                EXPECT_GT(colourPsnr(wholeTile(*whole, r).bytes, got.bytes), 30) << "mode " << mode;
            }
        }
    }
}

// CMYK and YCCK files come out as the colours their ink gives, whether the ink is stored plainly or
// inverted as Adobe's programs store it, in every mode; their 1:1 tiles are the full decode's.
TEST(JpegTile, InkJpegsDecodeToTheirColours) {
    TempDir dir;
    const Rgba picture = photoLike(301, 203, 8);
    JpegVariant plain{"cmyk", 1, 1}, adobe{"adobe_cmyk", 1, 1}, ycck{"adobe_ycck", 1, 1};
    plain.cmyk = adobe.cmyk = ycck.cmyk = true;
    plain.adobe = false;
    ycck.ycck = true;
    for (const JpegVariant& variant : {plain, adobe, ycck}) {
        const std::string path = dir.file(variant.name + ".jpg");
        writeFile(path, encodeJpegWith(picture, variant));
        std::string error;
        const std::optional<DecodedImage> whole = decodeImage(path, error);
        ASSERT_TRUE(whole) << variant.name << ": " << error;
        EXPECT_FALSE(whole->damaged);
        const std::vector<uint8_t> got(whole->pixels, whole->pixels + picture.pixels.size());
        EXPECT_GE(colourPsnr(got, picture.pixels), 30.0) << variant.name;
        for (size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], 255) << variant.name;
        for (const ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
            const TileRequest r{64, 48, mode, 0, 0};
            const FastTile tile = fastTile(path, r);
            ASSERT_EQ(tile.error, "") << variant.name << ", mode " << mode;
            if (mode == CenterCrop || mode == CenterCorners) {
                EXPECT_EQ(firstDifference(wholeTile(*whole, r), tile, r.tileWidth), "")
                    << variant.name << ", mode " << mode;
            }
        }
    }
}

namespace {

// The colour a tile pixel (B, G, R, A) plainly is: 'r', 'g' or 'b', else '?'.
char colourAt(const ThumbItem& item, int x, int y) {
    const uint8_t* p = item.tile.get() + (size_t(y) * item.request.tileWidth + x) * 4;
    if (p[2] > 200 && p[1] < 60 && p[0] < 60) return 'r';
    if (p[1] > 200 && p[2] < 60 && p[0] < 60) return 'g';
    if (p[0] > 200 && p[2] < 60 && p[1] < 60) return 'b';
    return '?';
}

}  // namespace

// The thumbnail modes of the loader's loads draw a JPEG's EXIF thumbnail, turned upright as the
// file says, where it has the picture's proportions and covers the drawn size; the rest of the file
// is then still to be checked. The picture itself otherwise, and always for a load that reads the
// whole file at once.
TEST(JpegTile, ExifThumbnailsServeTheThumbnailModesWhereTheyCoverTheDrawnSize) {
    TempDir dir;
    // Stored on its side: 480 x 640, upright 640 x 480, all red.
    const std::vector<uint8_t> picture = encodeJpeg(solid(480, 640, 255, 0, 0));
    // Its thumbnail as stored: the top half blue, the bottom half green; upright, green is left.
    Rgba small = solid(120, 160, 0, 0, 255);
    for (int y = 80; y < 160; ++y) {
        for (int x = 0; x < 120; ++x)
            small.at(x, y)[0] = 0, small.at(x, y)[1] = 255, small.at(x, y)[2] = 0;
    }
    writeFile(dir.file("thumb.jpg"), withExifOrientation(picture, 6, true, encodeJpeg(small)));
    writeFile(dir.file("square.jpg"),
              withExifOrientation(picture, 6, true, encodeJpeg(solid(160, 160, 0, 0, 255))));
    struct Case {
        const char* label;
        const char* file;
        TileRequest request;
        RestCheck check;
        int x1, y1, x2, y2;  // two pixels and their colours
        const char* colours;
        bool fromThumbnail;
    };
    const Case cases[] = {
        {"full",
         "thumb.jpg",
         {64, 48, FullThumbnail},
         RestCheck::Later,
         16,
         24,
         48,
         24,
         "gb",
         true},
        {"fit", "thumb.jpg", {48, 48, FitWindow}, RestCheck::Later, 12, 24, 36, 24, "gb", true},
        {"unturned",
         "thumb.jpg",
         {64, 48, FullThumbnail, 0, 0, false},
         RestCheck::Later,
         32,
         12,
         32,
         36,
         "bg",
         true},
        {"larger than it",
         "thumb.jpg",
         {320, 240, FullThumbnail},
         RestCheck::Later,
         80,
         120,
         240,
         120,
         "rr",
         false},
        {"whole file at once",
         "thumb.jpg",
         {64, 48, FullThumbnail},
         RestCheck::Now,
         16,
         24,
         48,
         24,
         "rr",
         false},
        {"other proportions",
         "square.jpg",
         {64, 48, FullThumbnail},
         RestCheck::Later,
         16,
         24,
         48,
         24,
         "rr",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ThumbItem item;
        item.path = dir.file(c.file);
        item.request = c.request;
        ASSERT_TRUE(loadTile(item, c.check)) << item.errorText;
        const std::string colours{colourAt(item, c.x1, c.y1), colourAt(item, c.x2, c.y2)};
        EXPECT_EQ(colours, c.colours);
        EXPECT_EQ(item.restUnchecked, c.fromThumbnail);
        EXPECT_FALSE(item.damaged);
        if (item.restUnchecked) {
            ThumbItem check = item.withoutTile();
            EXPECT_TRUE(checkTileRest(check));
        }
    }
}

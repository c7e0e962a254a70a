#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collection/thumb_item.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/oriented_files.h"
#include "fixtures/tile_bars.h"
#include "fixtures/tile_bytes.h"
#include "pipeline/decode_image.h"
#include "pipeline/exif_orientation.h"
#include "pipeline/orientation.h"
#include "pipeline/tile_composer.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

// The orientation whose turn undoes this one's.
int inverse(int orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

// The stored picture turned upright by the test's own rule.
Rgba uprightOf(const Rgba& stored, int orientation) {
    return storedAs(stored, inverse(orientation));
}

DecodedImage decodedCopy(const Rgba& picture) {
    auto* block = static_cast<uint8_t*>(std::malloc(picture.pixels.size()));
    std::memcpy(block, picture.pixels.data(), picture.pixels.size());
    return DecodedImage(picture.width, picture.height, block);
}

Rgba pixelsOf(const DecodedImage& image) {
    Rgba picture{image.width, image.height, {}};
    picture.pixels.assign(image.pixels, image.pixels + size_t(image.width) * image.height * 4);
    return picture;
}

// The reader sees exactly these bytes: anything read past them is a fault the sanitizers report.
int32_t orientationOf(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return exifOrientation(exact.get(), bytes.size());
}

// Index of the first byte of the EXIF data's TIFF header in a withExifOrientation file.
constexpr size_t tiffStart = 2 + 4 + 6;

// The requests of the table: every view mode, with and without a crop step, with a corner offset.
std::vector<TileRequest> tableRequests(int tw, int th) {
    std::vector<TileRequest> requests;
    for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
        for (int32_t step : {0, 2}) requests.push_back(TileRequest{tw, th, mode, 3, step, true});
    }
    return requests;
}

std::string describe(int orientation, const TileRequest& r) {
    return "orientation " + std::to_string(orientation) + ", tile " + std::to_string(r.tileWidth) +
           "x" + std::to_string(r.tileHeight) + ", mode " +
           std::to_string(static_cast<uint32_t>(r.viewMode)) + ", step " +
           std::to_string(r.cropStep);
}

}  // namespace

TEST(ExifOrientation, ReadsTheTagOfTheFirstDirectoryInEitherByteOrder) {
    const std::vector<uint8_t> jpeg = encodeJpeg(solid(16, 8, 9, 9, 9));
    EXPECT_EQ(orientationOf(jpeg), 1);
    for (int value = 1; value <= 8; ++value) {
        EXPECT_EQ(orientationOf(withExifOrientation(jpeg, value, true)), value) << value;
        EXPECT_EQ(orientationOf(withExifOrientation(jpeg, value, false)), value) << value;
    }
    for (int invalid : {0, 9, 0xFFFF}) {
        EXPECT_EQ(orientationOf(withExifOrientation(jpeg, invalid)), 1) << invalid;
    }
    // Behind another APP1 (XMP) and fill bytes; the first Exif segment decides.
    std::vector<uint8_t> xmpFirst = withExifOrientation(withExifOrientation(jpeg, 3), 6);
    const std::vector<uint8_t> xmp{0xFF, 0xE1, 0x00, 0x08, 'h', 't', 't', 'p', ':', '/', 0xFF};
    xmpFirst.insert(xmpFirst.begin() + 2, xmp.begin(), xmp.end());
    EXPECT_EQ(orientationOf(xmpFirst), 6);
    // A segment after the start of the scan belongs to no header.
    std::vector<uint8_t> afterScan = jpeg;
    const std::vector<uint8_t> tagged = withExifOrientation({0xFF, 0xD8}, 6);
    afterScan.insert(afterScan.end() - 2, tagged.begin() + 2, tagged.end());
    EXPECT_EQ(orientationOf(afterScan), 1);
}

// Hostile EXIF data fails safe to "no turn": nothing is read past the bytes given, and no offset
// but the first directory's is followed, so nothing can loop.
TEST(ExifOrientation, MalformedDataMeansNoTurn) {
    const std::vector<uint8_t> good = withExifOrientation(encodeJpeg(solid(16, 8, 9, 9, 9)), 6);
    ASSERT_EQ(orientationOf(good), 6);
    struct Patch {
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const auto patched = [&](std::initializer_list<Patch> patches) {
        std::vector<uint8_t> out = good;
        for (const Patch& p : patches)
            std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + long(p.at));
        return out;
    };
    const size_t directory = tiffStart + 8;
    const size_t orientationEntry = directory + 2 + 12;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"segment longer than the file", patched({{4, {0xFF, 0xF0}}})},
        {"segment length below 2", patched({{4, {0x00, 0x01}}})},
        {"file cut inside the segment", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"file cut inside the marker", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
        {"no start of image", patched({{0, {0x00}}})},
        {"no marker where one must be", patched({{2, {0x00}}})},
        {"Exif name misspelt", patched({{6, {'E', 'x', 'i', 'x'}}})},
        {"byte order unknown", patched({{tiffStart, {'M', 'I'}}})},
        {"not 42", patched({{tiffStart + 2, {0, 43}}})},
        {"directory far past the end", patched({{tiffStart + 4, {0xFF, 0xFF, 0xFF, 0xF0}}})},
        {"directory at the last byte", patched({{tiffStart + 4, {0, 0, 0, 37}}})},
        {"directory at the header itself", patched({{tiffStart + 4, {0, 0, 0, 0}}})},
        {"65,535 entries, none the orientation",
         patched({{directory, {0xFF, 0xFF}}, {orientationEntry, {0x01, 0x13}}})},
        {"orientation entry cut by the segment's end", patched({{4, {0x00, 36}}})},
        {"orientation as a LONG", patched({{orientationEntry + 2, {0, 4}}})},
        {"orientation with two values", patched({{orientationEntry + 4, {0, 0, 0, 2}}})},
        {"orientation with a huge count",
         patched({{orientationEntry + 4, {0xFF, 0xFF, 0xFF, 0xFF}}})},
        {"empty file", {}},
        {"bare start of image", {0xFF, 0xD8}},
    };
    for (const Case& c : cases) EXPECT_EQ(orientationOf(c.bytes), 1) << c.what;
}

// Each orientation's rule, on a picture where every pixel is distinct: the whole picture and
// windows of it come out as the test's own turn of the stored picture gives them.
TEST(Orientation, TurnsWholePicturesAndWindowsUpright) {
    const Rgba upright = coordinatePattern(7, 5);
    const std::vector<PixelRect> rects = {{1, 0, 3, 2}, {5, 3, 2, 2}, {0, 4, 7, 1}};
    for (int o = 1; o <= 8; ++o) {
        const Rgba stored = storedAs(upright, o);
        EXPECT_EQ(pixelsOf(*uprightImage(decodedCopy(stored), o)).pixels, upright.pixels) << o;
        EXPECT_EQ(uprightOf(stored, o).pixels, upright.pixels) << o;

        const DecodedImage whole = decodedCopy(stored);
        std::optional<PartialImage> windows = uprightWindows(ImageBands::whole(whole), o, rects, 0);
        EXPECT_TRUE(windows) << o;
        if (!windows) continue;
        EXPECT_EQ(windows->bands.width, 7);
        EXPECT_EQ(windows->bands.height, 5);
        for (const PixelRect& r : rects) {
            const PixelRect s = storedRect(o, stored.width, stored.height, r);
            EXPECT_EQ(int64_t(s.width) * s.height, int64_t(r.width) * r.height) << o;
            for (int v = r.y; v < r.y + r.height; ++v) {
                EXPECT_EQ(
                    std::memcmp(windows->bands.at(r.x, v), upright.at(r.x, v), size_t(r.width) * 4),
                    0)
                    << "orientation " << o << ", row " << v;
            }
        }
    }
}

// The core promise: a JPEG stored turned, with the tag that turns it back, gives byte for byte the
// tiles of the same picture stored upright, in every mode, from windows decoded in part in the 1:1
// modes and from a reduced decode in the others. The picture is made of flat 8 x 8 blocks in a
// 4:4:4 JPEG of whole MCUs, so that the lossless turn of its blocks decodes exactly.
TEST(OrientedJpeg, TilesEqualThoseOfThePictureStoredUpright) {
    TempDir dir;
    const std::string uprightPath = dir.file("upright.jpg");
    const std::vector<uint8_t> upright =
        encodeJpegWith(blockPattern(256, 192), JpegVariant{"444", 1, 1});
    writeFile(uprightPath, upright);
    for (int o = 1; o <= 8; ++o) {
        const std::string path = dir.file("stored-" + std::to_string(o) + ".jpg");
        writeFile(path, jpegStoredAs(upright, o));
        for (const auto& [tw, th] : {std::pair{40, 30}, std::pair{24, 18}}) {
            for (const TileRequest& r : tableRequests(tw, th)) {
                const FastTile want = fastTile(uprightPath, r);
                const FastTile got = fastTile(path, r);
                EXPECT_EQ(got.error, "") << describe(o, r);
                if (!got.error.empty()) continue;
                EXPECT_EQ(firstDifference(want, got, tw), "") << describe(o, r);
                if (r.viewMode == CenterCrop || r.viewMode == CenterCorners) {
                    EXPECT_TRUE(got.windows) << describe(o, r);
                } else {
                    EXPECT_EQ(got.reduction, want.reduction) << describe(o, r);
                    EXPECT_GT(got.reduction, 1) << describe(o, r);
                }
            }
        }
    }
}

// A photograph in 4:2:0 at a size of no whole MCUs: the 1:1 tiles, from windows mapped into the
// stored picture and decoded there, equal those of the whole stored picture decoded and turned by
// the test's own rule; so do the thumbnail modes where no reduced decode applies. Where one does,
// the tile stays close to that of the whole picture turned, bars and all.
TEST(OrientedJpeg, TilesEqualTheWholeDecodeTurnedInMemory) {
    TempDir dir;
    const std::vector<uint8_t> photo =
        encodeJpegWith(photoLike(301, 203, 11), JpegVariant{"420", 2, 2});
    // Sharp block edges, and sides one pixel past a multiple of 4: a quarter-scale decode's last
    // column and row cover one pixel, and a mirror puts them first.
    const std::vector<uint8_t> large =
        encodeJpegWith(blockPattern(801, 601), JpegVariant{"444", 1, 1});
    for (int o = 1; o <= 8; ++o) {
        const std::string path = dir.file("photo-" + std::to_string(o) + ".jpg");
        writeFile(path, withExifOrientation(photo, o));
        std::string error;
        const std::optional<DecodedImage> stored = decodeImage(path, error);
        EXPECT_TRUE(stored) << error;
        if (!stored) continue;
        const DecodedImage turned = decodedCopy(uprightOf(pixelsOf(*stored), o));
        int partial = 0;
        for (const auto& [tw, th] : {std::pair{45, 33}, std::pair{100, 75}}) {
            for (const TileRequest& r : tableRequests(tw, th)) {
                // The smaller tile would reduce the thumbnail modes' decode.
                if (tw == 45 && (r.viewMode == FullThumbnail || r.viewMode == FitWindow)) continue;
                const FastTile got = fastTile(path, r);
                EXPECT_EQ(got.error, "") << describe(o, r);
                if (!got.error.empty()) continue;
                EXPECT_EQ(got.reduction, 1) << describe(o, r);
                partial += got.windows;
                EXPECT_EQ(firstDifference(wholeTile(turned, r), got, tw), "") << describe(o, r);
            }
        }
        EXPECT_GT(partial, 0) << "orientation " << o << ": windows never decoded in part";

        const std::string largePath = dir.file("large-" + std::to_string(o) + ".jpg");
        writeFile(largePath, withExifOrientation(large, o, false));
        const std::optional<DecodedImage> largeStored = decodeImage(largePath, error);
        EXPECT_TRUE(largeStored) << error;
        if (!largeStored) continue;
        const DecodedImage largeTurned = decodedCopy(uprightOf(pixelsOf(*largeStored), o));
        for (ViewMode mode : {FullThumbnail, FitWindow}) {
            const TileRequest r{100, 75, mode, 0, 0, true};
            const FastTile got = fastTile(largePath, r);
            EXPECT_EQ(got.error, "") << describe(o, r);
            if (!got.error.empty()) continue;
            EXPECT_GT(got.reduction, 1) << describe(o, r);
            const Tile want = wholeTile(largeTurned, r);
            double squares = 0;
            for (size_t i = 0; i < want.bytes.size(); ++i) {
                const double d = double(want.bytes[i]) - double(got.bytes[i]);
                squares += d * d;
            }
            // At least 36 dB (41 to 50 measured; 20 to 30 where a mirror misplaces the
            // reduced pixels by the part of one that lies outside the picture).
            EXPECT_LE(squares / double(want.bytes.size()), 255.0 * 255.0 / std::pow(10.0, 3.6))
                << describe(o, r);
            const PixelRect placed =
                picturePlace(mode, 100, 75, largeTurned.width, largeTurned.height);
            EXPECT_EQ(firstBarDifference(want, got, 100, 75, placed), "") << describe(o, r);
        }
    }
}

// TIFF: LibTIFF's reader mirrors by itself; the turn that is left makes every orientation's tiles
// those of the picture stored upright.
TEST(OrientedTiff, TilesEqualThoseOfThePictureStoredUpright) {
    TempDir dir;
    const Rgba upright = coordinatePattern(61, 47);
    const std::string uprightPath = dir.file("upright.tif");
    writeFile(uprightPath, encodeTiff(upright));
    for (int o = 1; o <= 8; ++o) {
        const std::string path = dir.file("stored-" + std::to_string(o) + ".tif");
        writeFile(path, encodeTiff(storedAs(upright, o), false, o));
        for (const auto& [tw, th] : {std::pair{20, 15}, std::pair{80, 60}}) {
            for (const TileRequest& r : tableRequests(tw, th)) {
                const FastTile got = fastTile(path, r);
                EXPECT_EQ(got.error, "") << describe(o, r);
                if (!got.error.empty()) continue;
                EXPECT_EQ(firstDifference(fastTile(uprightPath, r), got, tw), "") << describe(o, r);
            }
        }
    }
}

// With the option off every file gives today's tile, whatever its tag; with it on, files without
// a tag, with 1 or an invalid value, or with an EXIF block that cannot be read give today's too.
TEST(Orientation, OptionOffAndFilesWithoutATurnGiveTodaysTiles) {
    TempDir dir;
    const Rgba picture = photoLike(301, 203, 5);
    const std::vector<uint8_t> jpeg = encodeJpeg(picture, 90);
    std::vector<uint8_t> brokenExif = withExifOrientation(jpeg, 6);
    brokenExif[tiffStart + 7] = 0xF0;  // the directory lies far past the end
    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
        bool turnedWhenOn;
    };
    const File files[] = {
        {"o6.jpg", withExifOrientation(jpeg, 6), true},
        {"o1.jpg", withExifOrientation(jpeg, 1), false},
        {"o9.jpg", withExifOrientation(jpeg, 9), false},
        {"broken.jpg", brokenExif, false},
        {"o6.tif", encodeTiff(picture, false, 6), true},
    };
    const std::string plainJpeg = dir.file("plain.jpg");
    writeFile(plainJpeg, jpeg);
    const std::string plainTiff = dir.file("plain.tif");
    writeFile(plainTiff, encodeTiff(picture));
    for (const File& f : files) writeFile(dir.file(f.name), f.bytes);
    std::string error;
    const std::optional<DecodedImage> tiffToday = decodeImage(dir.file("o6.tif"), error);
    ASSERT_TRUE(tiffToday) << error;
    const auto tileOf = [](const std::string& path, ViewMode mode, bool autoRotate) {
        ThumbItem item;
        item.path = path;
        item.request.tileWidth = 80;
        item.request.tileHeight = 60;
        item.request.viewMode = mode;
        item.request.cornerOffset = 2;
        item.request.cropStep = 1;
        item.request.autoRotate = autoRotate;
        EXPECT_TRUE(loadTile(item)) << path << ": " << item.errorText;
        return item.tile ? std::vector<uint8_t>(item.tile.get(), item.tile.get() + 80 * 60 * 4)
                         : std::vector<uint8_t>();
    };
    for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
        // Today's TIFF tile: LibTIFF's pixels, mirrored as it mirrors them, composed as they are.
        Tile today = wholeTile(*tiffToday, TileRequest{80, 60, mode, 2, 1, false});
        swapRedBlue(today.bytes.data(), 80 * 60);
        EXPECT_EQ(tileOf(dir.file("o6.tif"), mode, false), today.bytes) << "mode " << mode;
        for (const File& f : files) {
            const bool tiff = f.name.ends_with(".tif");
            const std::vector<uint8_t> plain = tileOf(tiff ? plainTiff : plainJpeg, mode, true);
            if (!tiff) {
                EXPECT_EQ(tileOf(dir.file(f.name), mode, false), plain) << f.name << ", " << mode;
            }
            EXPECT_EQ(tileOf(dir.file(f.name), mode, true) != plain, f.turnedWhenOn)
                << f.name << ", mode " << mode;
        }
    }
}

// The decode budget counts the turned copy where one is made: a TIFF whose picture fits once but
// not twice is refused as too large in the thumbnail modes when it must be turned a quarter, and
// goes on to its next check (its strip lies past the end of the file) otherwise.
TEST(Orientation, BudgetCountsTheTurnedCopy) {
    TempDir dir;
    const uint64_t pixels = pixelBudget() * 3 / 16;  // a block of three quarters of the budget
    const uint32_t width = 40000;
    const uint32_t height = uint32_t(std::min<uint64_t>(pixels / width, 0xFFFFFFF0u));
    ASSERT_GT(height, 0u);
    writeFile(dir.file("o6.tif"), tiffClaiming(width, height, 6));
    writeFile(dir.file("o3.tif"), tiffClaiming(width, height, 3));
    struct Case {
        const char* name;
        ViewMode mode;
        bool autoRotate;
        std::string text;
    };
    const std::string tooShort = "The file ends before all the pixels of its image";
    const Case cases[] = {
        {"o6.tif", FullThumbnail, true, "Cannot allocate memory"},
        {"o6.tif", FitWindow, true, "Cannot allocate memory"},
        {"o6.tif", FullThumbnail, false, tooShort},
        {"o6.tif", CenterCrop, true, tooShort},
        {"o3.tif", FullThumbnail, true, tooShort},  // mirrored by LibTIFF, in place
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decodeForTile(dir.file(c.name),
                                   TileRequest{40, 30, c.mode, 0, 0, c.autoRotate}, error));
        EXPECT_EQ(error, c.text) << c.name << ", mode " << c.mode << ", on " << c.autoRotate;
    }
}

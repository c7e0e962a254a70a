#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <optional>

#include "fixtures/image_files.h"
#include "fixtures/oriented_files.h"
#include "fixtures/tile_bars.h"
#include "fixtures/tile_bytes.h"
#include "pipeline/decode_image.h"
#include "pipeline/tile_composer.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

// The r x r squares of a full-size decode averaged, rounded to nearest, the squares of the last
// column and row holding what remains.
std::vector<uint8_t> boxAverage(const DecodedImage& image, int r) {
    const int w = (image.width + r - 1) / r, h = (image.height + r - 1) / r;
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0, count = 0;
                for (int v = y * r; v < std::min(image.height, y * r + r); ++v) {
                    for (int u = x * r; u < std::min(image.width, x * r + r); ++u, ++count) {
                        sum += image.pixels[(size_t(v) * image.width + u) * 4 + c];
                    }
                }
                out[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + count / 2) / count);
            }
        }
    }
    return out;
}

const TiffLayout layouts[] = {
    {true, false, COMPRESSION_NONE, 0, 0, 1},
    {true, false, COMPRESSION_LZW, 3, 0, 1},  // strips that end inside a square
    {true, true, COMPRESSION_ADOBE_DEFLATE, 0, 16, 1},
    {false, false, COMPRESSION_LZW, 0, 32, 1},
    {false, false, COMPRESSION_NONE, 1, 0, 1},
};

std::string describe(const TiffLayout& l) {
    return std::string(l.grey ? (l.minIsWhite ? "grey, white 0" : "grey") : "RGB") +
           ", compression " + std::to_string(l.compression) + ", " +
           (l.tileSide ? "tiles of " + std::to_string(l.tileSide)
                       : "strips of " + std::to_string(l.rowsPerStrip));
}

}  // namespace

// The thumbnail modes read 8-bit grey and RGB TIFFs reduced by 2, 4 or 8 only where the part drawn
// keeps at least twice the drawn size: the reduced pixels are exactly the squares of the full-size
// decode averaged, in every layout, and the tile keeps today's bars and stays close to today's;
// elsewhere the tile is today's byte for byte.
TEST(TiffTile, ThumbnailsReadReducedOnlyWhereTwiceTheDrawnSizeRemains) {
    TempDir dir;
    struct Case {
        int width, height, tw, th;
        ViewMode mode;
        int reduction;
    };
    const Case cases[] = {
        {301, 203, 100, 75, FullThumbnail, 1},
        {1603, 1201, 100, 75, FullThumbnail, 8},  // squares cut short on the right and bottom
        {1203, 1599, 150, 100, FullThumbnail, 4},
        {402, 301, 100, 75, FitWindow, 2},
        {1600, 1200, 100, 75, CenterCrop, 1},
    };
    for (const Case& c : cases) {
        const Rgba picture = photoLike(c.width, c.height, 9);
        for (const TiffLayout& layout : layouts) {
            const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     ", mode " + std::to_string(uint32_t(c.mode)) + ", " +
                                     describe(layout);
            const std::string path = dir.file("picture.tif");
            writeTiff(path, picture, layout);
            std::string error;
            const std::optional<DecodedImage> whole = decodeImage(path, error);
            EXPECT_TRUE(whole) << name << ": " << error;
            if (!whole) continue;
            const TileRequest r{c.tw, c.th, c.mode, 0, 0};
            std::optional<TileImage> image = decodeForTile(path, r, error);
            EXPECT_TRUE(image) << name << ": " << error;
            if (!image) continue;
            EXPECT_EQ(image->reduction, c.reduction) << name;
            const Tile want = wholeTile(*whole, r);
            const FastTile got = fastTile(path, r);
            if (c.reduction == 1) {
                EXPECT_EQ(firstDifference(want, got, c.tw), "") << name;
                continue;
            }
            const DecodedImage& reduced = image->image;
            EXPECT_EQ(reduced.width, (c.width + c.reduction - 1) / c.reduction) << name;
            if (reduced.width != (c.width + c.reduction - 1) / c.reduction) continue;
            EXPECT_EQ(reduced.height, (c.height + c.reduction - 1) / c.reduction) << name;
            if (reduced.height != (c.height + c.reduction - 1) / c.reduction) continue;
            EXPECT_TRUE(std::equal(reduced.pixels,
                                   reduced.pixels + size_t(reduced.width) * reduced.height * 4,
                                   boxAverage(*whole, c.reduction).begin()))
                << name;
            EXPECT_EQ(got.mode, want.mode) << name;
            EXPECT_GE(colourPsnr(want.bytes, got.bytes), 40.0) << name;
            const PixelRect placed = picturePlace(c.mode, c.tw, c.th, c.width, c.height);
            EXPECT_EQ(firstBarDifference(want, got, c.tw, c.th, placed), "") << name;
        }
    }
}

// A reduced read turns as a whole read does: every orientation, with the option on, gives byte
// for byte the tiles of the picture stored upright (flat 8 x 8 blocks average to themselves at
// every reduction, wherever the squares start); with it off, LibTIFF's own mirrors of the whole
// read (5 to 8 read as 1 to 4) stay.
TEST(TiffTile, ReducedReadsTurnAsTheWholeReadDoes) {
    TempDir dir;
    const Rgba upright = blockPattern(256, 192);
    const TiffLayout grey{true, false, COMPRESSION_LZW, 5, 0, 1};
    const TiffLayout rgbTiles{false, false, COMPRESSION_NONE, 0, 16, 1};
    for (const TiffLayout& base : {grey, rgbTiles}) {
        const std::string uprightPath = dir.file("upright.tif");
        writeTiff(uprightPath, upright, base);
        for (int o = 1; o <= 8; ++o) {
            TiffLayout layout = base;
            layout.orientation = o;
            const std::string path = dir.file("stored-" + std::to_string(o) + ".tif");
            writeTiff(path, storedAs(upright, o), layout);
            // What the whole read shows without the option, stored as it is shown.
            std::string error;
            const std::optional<DecodedImage> whole = decodeImage(path, error);
            EXPECT_TRUE(whole) << error;
            if (!whole) continue;
            Rgba mirrored{whole->width, whole->height, {}};
            mirrored.pixels.assign(whole->pixels,
                                   whole->pixels + size_t(whole->width) * whole->height * 4);
            const std::string mirroredPath = dir.file("mirrored.tif");
            writeTiff(mirroredPath, mirrored, base);
            for (const auto& [tw, th] : {std::pair{32, 24}, std::pair{24, 32}, std::pair{60, 45}}) {
                for (ViewMode mode : {FullThumbnail, FitWindow}) {
                    const std::string name = describe(layout) + ", orientation " +
                                             std::to_string(o) + ", tile " + std::to_string(tw) +
                                             "x" + std::to_string(th) + ", mode " +
                                             std::to_string(uint32_t(mode));
                    const TileRequest on{tw, th, mode, 0, 0, true};
                    const FastTile got = fastTile(path, on);
                    EXPECT_EQ(got.error, "") << name;
                    if (!got.error.empty()) continue;
                    EXPECT_GT(got.reduction, 1) << name;
                    EXPECT_EQ(firstDifference(fastTile(uprightPath, on), got, tw), "") << name;
                    const TileRequest off{tw, th, mode, 0, 0, false};
                    const FastTile unturned = fastTile(path, off);
                    const FastTile shown = fastTile(mirroredPath, off);
                    EXPECT_EQ(unturned.reduction, shown.reduction) << name;
                    EXPECT_EQ(firstDifference(shown, unturned, tw), "") << name;
                }
            }
        }
    }
}

// Damage that only reading the pixels finds fails every mode with the whole read's text.
TEST(TiffTile, DamagedDataFailsWithTheTextOfAWholeRead) {
    TempDir dir;
    for (const TiffLayout& layout :
         {TiffLayout{true, false, COMPRESSION_ADOBE_DEFLATE, 16, 0, 1},
          TiffLayout{false, false, COMPRESSION_ADOBE_DEFLATE, 0, 64, 1}}) {
        const std::string path = dir.file("damaged.tif");
        writeTiff(path, photoLike(800, 600, 4), layout);
        // The middle strip or tile's zlib header overwritten: found only when its pixels are read.
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        uint64_t* offsets = nullptr;
        TIFFGetField(tiff, layout.tileSide ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
        const uint32_t chunks =
            layout.tileSide ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        const uint64_t middle = offsets[chunks / 2];
        TIFFClose(tiff);
        std::vector<uint8_t> bytes = readFile(path);
        std::fill(bytes.begin() + long(middle), bytes.begin() + long(middle) + 8, 0xFF);
        writeFile(path, bytes);
        std::string wholeError;
        ASSERT_FALSE(decodeImage(path, wholeError)) << describe(layout);
        for (ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
            std::string error = "stale";
            EXPECT_FALSE(decodeForTile(path, TileRequest{50, 40, mode, 0, 0}, error))
                << describe(layout) << ", mode " << mode;
            EXPECT_EQ(error, wholeError) << describe(layout) << ", mode " << mode;
        }
    }
}

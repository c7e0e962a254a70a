/*
 * Compares the tile-by-tile decoding of HEIF grid pictures with libheif's decode of the whole
 * picture. The phone samples and the grids made here are decoded both ways, with and without the
 * file's rotation, and the windows must match the whole decode in every byte. Other tests cover
 * when the embedded thumbnail may stand in for the picture, how turns and mirrors combine into one
 * orientation, and which grids are refused. These edit the parsed metadata in memory instead of
 * writing damaged files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/heif_grid_file.h"
#include "fixtures/image_files.h"
#include "loupe/loupe_loader.h"
#include "pipeline/decode_region.h"
#include "pipeline/decoded_image.h"
#include "pipeline/formats/heif.h"
#include "pipeline/heif_grid_tiles.h"
#include "pipeline/heif_meta.h"
#include "pipeline/tile_composer.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// Real phone files: a 8 x 6 grid of 512 x 512 tiles cut to 4032 x 3024, and a 320 x 240
// thumbnail; the second is turned a quarter by its 'irot'.
struct Sample {
    const char* name;
    int32_t uprightWidth;
    int32_t uprightHeight;
};
constexpr Sample samples[] = {{"iphone-xr.heic", 4032, 3024}, {"iphone-13-pro.heic", 3024, 4032}};

std::string samplePath(const char* name) {
    return std::string(VISTREL_SOURCE_DIR) + "/tests/samples/heic/" + name;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The largest difference of any sample of the rectangles between the windows and the whole
// decode; -1 when a pixel of them is missing from the windows.
int maxDifference(const PartialImage& windows, const DecodedImage& whole,
                  const std::vector<PixelRect>& rects) {
    int most = 0;
    for (const PixelRect& r : rects) {
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            // Only the first pixel of the row is looked up, but the loop below reads r.width
            // pixels from there. The check of the band's left and right ends keeps it from running
            // past the row.
            const uint8_t* got = windows.bands.at(r.x, y);
            if (!got || r.x < windows.bands.left ||
                r.x + r.width > windows.bands.left + windows.bands.columns) {
                return -1;
            }
            // Rows of the whole decode follow each other without padding, four bytes to a pixel,
            // and the alpha byte is compared as well.
            const uint8_t* want = whole.pixels + (int64_t(y) * whole.width + r.x) * 4;
            for (int32_t i = 0; i < r.width * 4; ++i)
                most = std::max(most, std::abs(got[i] - want[i]));
        }
    }
    return most;
}

class HeifGridSamples : public ::testing::TestWithParam<Sample> {};

// Every window of the 1:1 modes, turned or as stored, equals libheif's whole decode byte for byte.
TEST_P(HeifGridSamples, WindowsEqualTheWholeDecode) {
    const Sample sample = GetParam();
    const std::string path = samplePath(sample.name);
    for (const bool autoRotate : {true, false}) {
        std::string error;
        const std::optional<DecodedImage> whole = decodeHeif(path, autoRotate, error);
        ASSERT_TRUE(whole) << error;
        // Without rotation the picture keeps its stored size. That is 4032 x 3024 for both
        // samples, so only the second, upright at 3024 x 4032, swaps its sides.
        const bool upright = autoRotate || sample.uprightWidth == 4032;
        EXPECT_EQ(whole->width, upright ? sample.uprightWidth : sample.uprightHeight);
        struct Case {
            ViewMode mode;
            int32_t tileWidth, tileHeight, cornerOffset, cropStep;
        };
        for (const Case c :
             {Case{CenterCrop, 500, 375, 0, 0}, Case{CenterCrop, 236, 176, 0, 3},
              Case{CenterCrop, 1200, 900, 0, -2}, Case{CenterCorners, 500, 375, 0, 0},
              Case{CenterCorners, 236, 176, 3, 1}}) {
            SCOPED_TRACE(testing::Message()
                         << sample.name << " autoRotate " << autoRotate << " mode " << c.mode << " "
                         << c.tileWidth << " step " << c.cropStep);
            const TileRequest request{c.tileWidth, c.tileHeight, c.mode, c.cornerOffset,
                                      c.cropStep,  autoRotate,   1};
            std::optional<TileImage> tile = decodeHeifForTile(path, request, error);
            ASSERT_TRUE(tile) << error;
            // Without windows the tile came from a decode of the whole picture, and the comparison
            // would not test the grid decoder.
            ASSERT_TRUE(tile->windows) << "decoded whole";
            // The tile reports the size of the whole picture, although only windows of it were
            // decoded.
            EXPECT_EQ(tile->width, whole->width);
            EXPECT_EQ(tile->height, whole->height);
            // Planned from the same numbers as the request, so these are the source rectangles
            // that the windows have to cover.
            const TilePlan plan = planOneToOne(c.mode, c.tileWidth, c.tileHeight, whole->width,
                                               whole->height, c.cornerOffset, c.cropStep);
            const std::vector<PixelRect> rects =
                planSources(plan, c.tileWidth, c.tileHeight, whole->width, whole->height);
            EXPECT_EQ(maxDifference(*tile->windows, *whole, rects), 0);
        }
        // The loupe's rectangles: across tile seams, and at the cut right and bottom edges.
        for (const PixelRect r : {PixelRect{500, 400, 700, 300},
                                  PixelRect{whole->width - 90, whole->height - 70, 200, 200}}) {
            // In a picture that is not turned, the first rectangle crosses the tile seams at x 512
            // and 1024 and at y 512. The second reaches 110 pixels past the right edge and 130
            // past the bottom.
            std::optional<TileImage> region = decodeHeifRegion(path, r, autoRotate);
            ASSERT_TRUE(region && region->windows);
            // Only the part inside the picture can be compared: 90 x 70 of the second rectangle's
            // 200 x 200.
            const PixelRect inside{r.x, r.y, std::min(r.width, whole->width - r.x),
                                   std::min(r.height, whole->height - r.y)};
            EXPECT_EQ(maxDifference(*region->windows, *whole, {inside}), 0);
        }
    }
}

// The thumbnail modes take the file's 320 x 240 thumbnail where it covers what is drawn, upright
// as the primary is, and the primary picture where it does not.
TEST_P(HeifGridSamples, ThumbnailModesUseTheCoveringThumbnail) {
    const Sample sample = GetParam();
    const std::string path = samplePath(sample.name);
    const bool turned = sample.uprightWidth < sample.uprightHeight;
    for (const bool autoRotate : {true, false}) {
        std::string error;
        const std::optional<DecodedImage> whole = decodeHeif(path, autoRotate, error);
        ASSERT_TRUE(whole) << error;
        struct Case {
            ViewMode mode;
            int32_t tileWidth, tileHeight;
            bool thumbnail;
        };
        // A tile of 500 x 375 is larger than the 320 x 240 thumbnail, which would have to be
        // enlarged, so the primary picture is expected there.
        for (const Case c : {Case{FullThumbnail, 236, 176, true}, Case{FitWindow, 236, 176, true},
                             Case{FullThumbnail, 500, 375, false}}) {
            SCOPED_TRACE(testing::Message() << sample.name << " autoRotate " << autoRotate
                                            << " mode " << c.mode << " " << c.tileWidth);
            std::optional<TileImage> tile = decodeHeifForTile(
                path, TileRequest{c.tileWidth, c.tileHeight, c.mode, 0, 0, autoRotate, 1}, error);
            ASSERT_TRUE(tile) << error;
            ASSERT_TRUE(tile->image.pixels);
            if (!c.thumbnail) {
                EXPECT_STREQ(tile->source, "");
                EXPECT_FALSE(tile->standIn);
                EXPECT_EQ(tile->image.width, whole->width);
                continue;
            }
            EXPECT_STREQ(tile->source, heifThumbnailSource);
            EXPECT_TRUE(tile->standIn);
            // The thumbnail is stored lying down, so its sides swap only for the turned sample,
            // and only when rotation is asked for.
            const bool sideways = turned && autoRotate;
            EXPECT_EQ(tile->image.width, sideways ? 240 : 320);
            ASSERT_EQ(tile->image.height, sideways ? 320 : 240);
            // Upright as the whole picture: each thumbnail pixel near the mean of its block.
            const DecodedImage& small = tile->image;
            int64_t sum = 0;
            for (int32_t y = 0; y < small.height; ++y) {
                // Multiplying before dividing makes the blocks meet without gaps or overlap
                // although the scale is not whole. At 4032 to 320, 12.6 to one, pixel 0 takes
                // columns 0 to 11 and pixel 1 columns 12 to 24.
                const int32_t y0 = y * whole->height / small.height;
                const int32_t y1 = (y + 1) * whole->height / small.height;
                for (int32_t x = 0; x < small.width; ++x) {
                    const int32_t x0 = x * whole->width / small.width;
                    const int32_t x1 = (x + 1) * whole->width / small.width;
                    // Color only; alpha is left out of the mean.
                    for (int ch = 0; ch < 3; ++ch) {
                        int64_t mean = 0;
                        for (int32_t j = y0; j < y1; ++j) {
                            for (int32_t i = x0; i < x1; ++i) {
                                mean += whole->pixels[(int64_t(j) * whole->width + i) * 4 + ch];
                            }
                        }
                        mean /= (y1 - y0) * (x1 - x0);
                        sum += std::abs(int(mean) -
                                        small.pixels[(int64_t(y) * small.width + x) * 4 + ch]);
                    }
                }
            }
            // The thumbnail is encoded on its own, so it cannot match exactly; an average
            // difference below 8 of 255 levels is accepted. With a wrong turn each pixel would be
            // held against a block from another part of the picture.
            EXPECT_LT(double(sum) / (small.width * small.height * 3), 8.0);
        }
    }
}

// The loupe's fitted view of a small loupe asks for less than the thumbnail holds, yet measures
// the picture by it: the thumbnail must not stand in for the picture there.
TEST_P(HeifGridSamples, TheLoupeMeasuresThePictureNotItsThumbnail) {
    const Sample sample = GetParam();
    LoupeJob job;
    job.path = samplePath(sample.name);
    // Smaller than the 320 x 240 thumbnail on both sides, so judged by the view alone the
    // thumbnail would do.
    job.view = LoupeSize{300, 200};
    const LoupePicture picture = loadLoupePicture(job);
    EXPECT_EQ(picture.errorText, "");
    EXPECT_EQ(picture.imageWidth, sample.uprightWidth);
    EXPECT_EQ(picture.imageHeight, sample.uprightHeight);
}

INSTANTIATE_TEST_SUITE_P(Phones, HeifGridSamples, ::testing::ValuesIn(samples));

// The turns and mirrors as libheif applies them in the order listed, as the orientation that
// undoes them.
TEST(HeifItemOrientation, ComposesTheListedTransforms) {
    struct Case {
        std::vector<std::pair<const char*, uint8_t>> transforms;
        int32_t orientation;
    };
    const Case cases[] = {
        {{}, 1},
        {{{"irot", 0}}, 1},
        {{{"irot", 1}}, 8},
        {{{"irot", 2}}, 3},
        {{{"irot", 3}}, 6},
        {{{"imir", 0}}, 4},
        {{{"imir", 1}}, 2},
        {{{"irot", 1}, {"imir", 0}}, 5},
        {{{"imir", 0}, {"irot", 1}}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        std::vector<std::vector<uint8_t>> boxes;
        HeifMeta meta;
        for (const auto& [type, value] : c.transforms) {
            boxes.push_back({value});
            // The four letters are packed with the first in the highest byte, so 'irot' is
            // 0x69726F74.
            const uint32_t code = uint32_t(uint8_t(type[0])) << 24 |
                                  uint32_t(uint8_t(type[1])) << 16 |
                                  uint32_t(uint8_t(type[2])) << 8 | uint8_t(type[3]);
            meta.properties.push_back({code, nullptr, nullptr});
        }
        // The properties only point into boxes, so they are filled in once boxes has stopped
        // growing, and boxes has to live until the orientation is read.
        for (size_t i = 0; i < boxes.size(); ++i) {
            meta.properties[i].body = boxes[i].data();
            meta.properties[i].end = boxes[i].data() + 1;
            // Associations number the properties from 1, and their order is the order in which the
            // transforms apply.
            meta.associations[7].push_back(uint32_t(i + 1));
        }
        // 'irot' counts quarter turns counterclockwise, so one turn is orientation 8 and three are
        // 6. Order matters: a turn followed by a mirror gives 5, and the same two the other way
        // round give 7.
        EXPECT_EQ(heifItemOrientation(meta, 7), c.orientation);
    }
}

// Grids made here: every turn and mirror, tiles cut at the right and bottom, against libheif.
TEST(HeifGrid, MadeGridWindowsEqualTheWholeDecode) {
    fixtures::TempDir folder("vistrel-heif-grid");
    const fixtures::Rgba canvas = fixtures::photoLike(182, 122, 3);
    struct Case {
        int irot, imir;
    };
    for (const Case c : {Case{-1, -1}, Case{1, -1}, Case{2, -1}, Case{3, -1}, Case{-1, 0},
                         Case{-1, 1}, Case{3, 1}, Case{1, 0}}) {
        SCOPED_TRACE(testing::Message() << "irot " << c.irot << " imir " << c.imir);
        const std::string path = folder.file("grid.heic");
        fixtures::writeFile(path,
                            fixtures::encodeHeifGrid(canvas, {.irot = c.irot, .imir = c.imir}));
        for (const bool autoRotate : {true, false}) {
            std::string error;
            const std::optional<DecodedImage> whole = decodeHeif(path, autoRotate, error);
            ASSERT_TRUE(whole) << error;
            // A quarter turn swaps the 182 x 122 sides. The first rectangle ends at x 103 and y 75
            // and fits either way; the second is measured from the decoded size so that it always
            // touches the right and bottom edges.
            const std::vector<PixelRect> rects{{3, 5, 100, 70},
                                               {whole->width - 40, whole->height - 30, 40, 30}};
            for (const PixelRect& r : rects) {
                std::optional<TileImage> region = decodeHeifRegion(path, r, autoRotate);
                ASSERT_TRUE(region && region->windows);
                EXPECT_EQ(region->width, whole->width);
                EXPECT_EQ(maxDifference(*region->windows, *whole, {r}), 0);
            }
        }
    }
}

// Whatever the grid's boxes hold that the tile decoder cannot promise to decode as libheif does
// leaves the picture to libheif; a tile that fails to decode gives no windows.
TEST(HeifGrid, RefusesWhatItCannotDecodeAsLibheif) {
    const std::vector<uint8_t> file = fileBytes(samplePath("iphone-xr.heic"));
    const std::optional<HeifMeta> original = readHeifMeta(file.data(), file.size());
    ASSERT_TRUE(original);
    // The unchanged grid has to be accepted, or the refusals below would prove nothing about the
    // changes.
    ASSERT_TRUE(readHeifGrid(*original));
    const uint32_t primary = *original->primary;
    // The tiles are listed row by row from the top left, so this one covers the picture's first
    // 512 x 512 pixels as stored.
    const uint32_t firstTile = original->referencesFrom(fourCc("dimg"), primary)[0];
    // Static, because the lambdas below capture nothing, as function pointers require, and because
    // the metadata keeps a bare pointer to these bytes.
    static const uint8_t clap[32] = {};
    static const uint8_t garbage[64] = {0, 0, 0, 60, 0x26, 1, 0xAF, 0x13};
    struct Case {
        const char* what;
        void (*change)(HeifMeta&, uint32_t primary, uint32_t tile);
    };
    const Case cases[] = {
        {"a tile of another codec",
         [](HeifMeta& m, uint32_t, uint32_t t) { m.itemTypes[t] = fourCc("av01"); }},
        {"a tile missing",
         [](HeifMeta& m, uint32_t, uint32_t) {
             // Leaves 47 tiles for a grid of 8 x 6.
             for (auto& r : m.references) {
                 if (r.type == fourCc("dimg")) r.to.pop_back();
             }
         }},
        {"a crop",
         [](HeifMeta& m, uint32_t p, uint32_t) {
             m.properties.push_back({fourCc("clap"), clap, clap + sizeof clap});
             m.associations[p].push_back(uint32_t(m.properties.size()));
         }},
        {"no data for a tile", [](HeifMeta& m, uint32_t, uint32_t t) { m.data.erase(t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that each refusal comes from a single change.
        HeifMeta meta = *original;
        c.change(meta, primary, firstTile);
        EXPECT_FALSE(readHeifGrid(meta));
    }
    // A tile whose data is not the picture its configuration promises.
    HeifMeta meta = *original;
    // Read while the tile's data is still intact, so the failure below comes from decoding the
    // tile and not from reading the grid.
    const std::optional<HeifGrid> grid = readHeifGrid(meta);
    ASSERT_TRUE(grid);
    meta.data[firstTile] = {{garbage, sizeof garbage}};
    // The first window lies in the damaged tile and fails. The second starts at x 600, in the tile
    // beside it, and succeeds because only the tiles that a window touches are decoded.
    EXPECT_FALSE(decodeHeifGridWindows(meta, *grid, {PixelRect{0, 0, 10, 10}}, 0));
    EXPECT_TRUE(decodeHeifGridWindows(meta, *grid, {PixelRect{600, 0, 10, 10}}, 0));
}

}  // namespace

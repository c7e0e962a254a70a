/*
 * Checks how decoded pictures become tiles: cropping, corner quadrants, letterboxing, scaling, and
 * the whole path from an image file to stored bytes. The composition tests wrap a copy of a known
 * picture with decoded(), compose it into a Tile filled with a marker value, and give expectTile a
 * function that maps each tile pixel to an image pixel. Mapping to a point outside the picture
 * means background, so crops and bars share one check. The composers are checked in R, G, B, A
 * order, the tiles from loadTile in B, G, R, A.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "collection/thumb_item.h"
#include "fixtures/image_files.h"
#include "pipeline/scale_image.h"
#include "pipeline/tile_composer.h"

using namespace vistrel;
using enum vistrel::ViewMode;

using namespace fixtures;

namespace {

struct Point {
    int x;
    int y;
};

// The copy matters: cropToAspect changes its picture in place, while the test still compares
// against the Rgba it came from. The block comes from malloc and is handed over to the
// DecodedImage; it is not freed here.
DecodedImage decoded(const Rgba& image) {
    auto* block = static_cast<uint8_t*>(std::malloc(image.pixels.size()));
    std::memcpy(block, image.pixels.data(), image.pixels.size());
    return DecodedImage(image.width, image.height, block);
}

// A tile block filled with a value no composition writes, so untouched pixels show.
struct Tile {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
    Tile(int32_t w, int32_t h) : width(w), height(h), bytes(size_t(w) * h * 4, 0x5A) {}
    uint8_t* data() { return bytes.data(); }
    const uint8_t* at(int x, int y) const { return &bytes[(size_t(y) * width + x) * 4]; }
};

// Written out here instead of being taken from the composer, so a changed background colour there
// fails these tests.
const uint8_t background[4] = {0xC0, 0xC0, 0xC0, 0xFF};

// Every tile pixel must be the image pixel that `source` names, or background where it names none.
void expectTile(const Tile& tile, const Rgba& image,
                const std::function<std::optional<Point>(int, int)>& source,
                const std::string& what) {
    for (int y = 0; y < tile.height; ++y) {
        for (int x = 0; x < tile.width; ++x) {
            const std::optional<Point> from = source(x, y);
            // A point outside the picture counts the same as no point at all. That lets a window
            // start at negative coordinates: with origin (-50, -35), tile pixel (49, 35) maps to
            // (-1, 0) and must be background.
            const bool inside = from && from->x >= 0 && from->y >= 0 && from->x < image.width &&
                                from->y < image.height;
            const uint8_t* want = inside ? image.at(from->x, from->y) : background;
            const uint8_t* got = tile.at(x, y);
            if (std::memcmp(got, want, 4) != 0) {
                ADD_FAILURE() << what << ": tile pixel (" << x << ", " << y << ") should be "
                              << (inside ? "image pixel (" + std::to_string(from->x) + ", " +
                                               std::to_string(from->y) + ")"
                                         : std::string("background"))
                              << ", got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                              << "," << int(got[3]);
                return;
            }
        }
    }
}

// The 1:1 window with its top left corner at (ox, oy) of the image.
std::function<std::optional<Point>(int, int)> window(int ox, int oy) {
    // Captures by value because the returned function is called after ox and oy have gone out of
    // scope.
    return [=](int x, int y) { return std::optional<Point>(Point{ox + x, oy + y}); };
}

// Layout of "Center + corners": half-tile quadrants from the four image corners moved inward by
// (ox, oy), and the centre block at (hw / 2, hh / 2) showing the image from (cx, cy).
std::function<std::optional<Point>(int, int)> cornersLayout(int tw, int th, int W, int H, int ox,
                                                            int oy, int cx, int cy) {
    // Halves round up, so an odd tile has no gap in the middle: a width of 201 gives quadrants of
    // 101 that both hold column 100, while 200 splits into 100 and 100.
    const int hw = (tw + 1) / 2, hh = (th + 1) / 2;
    return [=](int x, int y) {
        // The centre block is tested first because it covers the quadrants beneath it. In a tile
        // 200 wide it takes columns 50 to 149.
        if (x >= hw / 2 && x < hw / 2 + hw && y >= hh / 2 && y < hh / 2 + hh) {
            return std::optional<Point>(Point{cx + x - hw / 2, cy + y - hh / 2});
        }
        // The right and bottom quadrants are copied later, so they win the shared column and row.
        const bool right = x >= tw - hw, bottom = y >= th - hh;
        // Counts back from the picture's far edge: with W = 1000, ox = 89 and tw = 201, the right
        // quadrant starts at tile column 100 with image column 1000 - 89 - 101 = 810 and ends at
        // 910.
        const int sx = right ? W - ox - hw + x - (tw - hw) : ox + x;
        const int sy = bottom ? H - oy - hh + y - (th - hh) : oy + y;
        return std::optional<Point>(Point{sx, sy});
    };
}

}  // namespace

TEST(CopyRect, CopiesOnlyWhatLiesInsideBothPictures) {
    const Rgba source = coordinatePattern(6, 5);
    struct Case {
        int dx, dy, sx, sy, w, h;
    };
    // The rows cover starts before and beyond either picture, and sizes that are too large, zero
    // or negative. In {-2, 0, 0, 0, 4, 4} two columns fall left of the tile, so tile column 0
    // shows source column 2: clipping the target has to move the source start as well.
    const Case cases[] = {
        {0, 0, 0, 0, 6, 5},  {1, 1, 0, 0, 6, 5},    {0, 0, 2, 1, 6, 5},   {-2, 0, 0, 0, 4, 4},
        {0, -3, 1, 1, 3, 8}, {2, 2, -1, -2, 5, 5},  {3, 1, 4, 3, 10, 10}, {0, 0, 6, 0, 3, 3},
        {0, 0, 0, 0, 0, 5},  {-10, 0, 0, 0, 10, 5}, {4, 3, 0, 0, -2, 3},  {1, 0, -7, 0, 7, 2},
    };
    for (const Case& c : cases) {
        Tile tile(5, 4);
        // Pixels outside the clipped rectangle are compared with this copy, so a stray write
        // counts as a failure too.
        const Tile before = tile;
        copyRect(tile.data(), 5, 4, source.pixels.data(), 6, 5, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
        [&] {  // a wrong pixel ends this case only
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 5; ++x) {
                    const int sx = c.sx + x - c.dx, sy = c.sy + y - c.dy;
                    const bool copied = x >= c.dx && x < c.dx + c.w && y >= c.dy &&
                                        y < c.dy + c.h && sx >= 0 && sx < 6 && sy >= 0 && sy < 5;
                    const uint8_t* want = copied ? source.at(sx, sy) : before.at(x, y);
                    ASSERT_EQ(0, std::memcmp(tile.at(x, y), want, 4))
                        << "rect " << c.dx << "," << c.dy << " from " << c.sx << "," << c.sy
                        << " size " << c.w << "x" << c.h << " at tile pixel (" << x << ", " << y
                        << ")";
                }
            }
        }();
    }
}

// Half of 100 - 201 is -50.5, and the expected origin of -50 rounds it toward zero. Rounding down
// would give -51 and put the spare column on the left.
TEST(CenterCrop, SmallImageIsCentredWithTheOddColumnOnTheRight) {
    const Rgba image = coordinatePattern(100, 80);
    Tile tile(201, 150);
    composeCenterCrop(tile.data(), 201, 150, decoded(image), 0);
    // 50 columns left, 51 right, 35 rows above and below.
    expectTile(tile, image, window(-50, -35), "100 x 80 in 201 x 150");
    EXPECT_EQ(0, std::memcmp(tile.at(50, 35), image.at(0, 0), 4));
    EXPECT_EQ(0, std::memcmp(tile.at(149, 114), image.at(99, 79), 4));
    EXPECT_EQ(0, std::memcmp(tile.at(150, 114), background, 4));
    EXPECT_EQ(0, std::memcmp(tile.at(149, 115), background, 4));
}

TEST(CenterCrop, EachStepWalksTheWindowAcrossThenDownThenWraps) {
    const Rgba image = coordinatePattern(1000, 800);
    const DecodedImage source = decoded(image);
    // The window starts centred at ((1000 - 300) / 2, (800 - 200) / 2) = (350, 300) and moves by
    // one tile width. After 950 the next start, 1250, lies beyond the picture, so the walk goes to
    // x = 0 one tile height lower. After (900, 700) it begins again at (0, 0), not at the centre.
    const Point expected[] = {{350, 300}, {650, 300}, {950, 300}, {0, 500},   {300, 500},
                              {600, 500}, {900, 500}, {0, 700},   {300, 700}, {600, 700},
                              {900, 700}, {0, 0},     {300, 0}};
    for (int step = 0; step < 13; ++step) {
        Tile tile(300, 200);
        composeCenterCrop(tile.data(), 300, 200, source, step);
        expectTile(tile, image, window(expected[step].x, expected[step].y),
                   "crop step " + std::to_string(step));
    }
}

// One step of 201 from -50 reaches 151, past the width of 100, so x becomes 0. The row then moves
// from -35 to 115, past the height of 80, and becomes 0 too.
TEST(CenterCrop, ImageSmallerThanTheTileMovesToTheCornerAfterOneStep) {
    const Rgba image = coordinatePattern(100, 80);
    Tile tile(201, 150);
    composeCenterCrop(tile.data(), 201, 150, decoded(image), 1);
    expectTile(tile, image, window(0, 0), "100 x 80, step 1");
}

TEST(CenterCorners, QuadrantsAndCentreFollowOffsetAndSteps) {
    const Rgba image = coordinatePattern(1000, 800);
    const DecodedImage source = decoded(image);
    struct Case {
        int tw, th, cornerOffset, cropStep;
        int ox, oy, cx, cy;  // corner inset and centre window origin
    };
    // For a 200 x 150 tile the half-tile is 100 x 75 and the centre window starts at ((1000 - 100)
    // / 2, (800 - 75) / 2) = (450, 362). The corner inset is that origin times the fraction, cut
    // to whole pixels: 0.2 gives 90 and 72. Each crop step adds 0.1 to the fraction, dropping the
    // whole part, and moves the centre window by a half-tile: nine steps from 450 go through 950,
    // wrap to (0, 437) and end at (300, 437).
    const Case cases[] = {
        {200, 150, 2, 0, 90, 72, 450, 362},
        // 0.3f + 0.7f is exactly 1.0 in single precision: back to the very corners.
        {200, 150, 7, 3, 0, 0, 750, 362},
        // 0.9f + 0.9f wraps to 0.79999995: 450 gives 359, not 360.
        {200, 150, 9, 9, 359, 289, 300, 437},
        {200, 150, 0, 1, 45, 36, 550, 362},
        // Odd tile: half-tiles of 101 x 76 overlap in column 100 and row 75.
        {201, 151, 2, 0, 89, 72, 449, 362},
    };
    for (const Case& c : cases) {
        Tile tile(c.tw, c.th);
        // Single precision is part of the expected numbers: in double, 0.9 + 0.9 would round
        // differently and the 359 above could become 360.
        const float fraction = float(c.cornerOffset) / 10.0f;
        EXPECT_EQ(CenterCorners,
                  composeCenterCorners(tile.data(), c.tw, c.th, source, fraction, c.cropStep));
        expectTile(tile, image, cornersLayout(c.tw, c.th, 1000, 800, c.ox, c.oy, c.cx, c.cy),
                   "offset " + std::to_string(c.cornerOffset) + " step " +
                       std::to_string(c.cropStep) + " tile " + std::to_string(c.tw));
    }
}

// States single pixels as plain numbers, without cornersLayout, so a mistake in that helper cannot
// hide one in the composer.
TEST(CenterCorners, OddTileTakesTheSharedColumnAndRowFromTheLaterQuadrants) {
    const Rgba image = coordinatePattern(1000, 800);
    Tile tile(201, 151);
    composeCenterCorners(tile.data(), 201, 151, decoded(image), 0.2f, 0);
    // Top right quadrant starts at tile column 100 with image column 810.
    EXPECT_EQ(0, std::memcmp(tile.at(100, 0), image.at(810, 72), 4));
    // Bottom left starts at tile row 75 with image row 652; bottom right has both.
    EXPECT_EQ(0, std::memcmp(tile.at(0, 75), image.at(89, 652), 4));
    EXPECT_EQ(0, std::memcmp(tile.at(100, 150), image.at(810, 727), 4));
    // Centre block: 101 x 76 at (50, 38).
    EXPECT_EQ(0, std::memcmp(tile.at(50, 38), image.at(449, 362), 4));
    EXPECT_EQ(0, std::memcmp(tile.at(150, 113), image.at(549, 437), 4));
    // One column right of the block the bottom right quadrant shows again, here image pixel (861,
    // 690), not the next column of the centre window.
    EXPECT_NE(0, std::memcmp(tile.at(151, 113), image.at(550, 437), 4));
}

TEST(CenterCorners, ImageNotLargerThanTheTileFallsBackToCentreCropWithoutSteps) {
    const Rgba image = coordinatePattern(300, 200);
    const DecodedImage source = decoded(image);
    // Corners need a picture larger than the tile both ways; an equal width is already too small.
    // Neither the step nor the fraction may move the result, so each step gives the centred window
    // at (0, (200 - 150) / 2) = (0, 25).
    for (int step : {0, 1, 5}) {
        Tile tile(300, 150);
        EXPECT_EQ(CenterCrop, composeCenterCorners(tile.data(), 300, 150, source, 0.5f, step));
        expectTile(tile, image, window(0, 25),
                   "300 x 200 in 300 x 150, step " + std::to_string(step));
    }
    Tile tile(150, 200);
    EXPECT_EQ(CenterCrop, composeCenterCorners(tile.data(), 150, 200, source, 0.0f, 2));
    expectTile(tile, image, window(75, 0), "300 x 200 in 150 x 200");
}

TEST(FullThumbnail, LetterboxesTheScaledImage) {
    struct Case {
        int W, H, x0, w;
    };
    // 1000 x 800: 250 x 200 at (25, 0). 600 x 900: 133 x 200 at (83, 0), 84 columns on the right.
    for (const Case& c : {Case{1000, 800, 25, 250}, Case{600, 900, 83, 133}}) {
        const Rgba image = solid(c.W, c.H, 255, 0, 0);
        Tile tile(300, 200);
        composeFullThumbnail(tile.data(), 300, 200, decoded(image));
        // A picture of one colour keeps that colour when scaled, so a single red pixel stands for
        // its whole area and only the placing is tested.
        const Rgba red = solid(1, 1, 255, 0, 0);
        expectTile(
            tile, red,
            [&](int x, int) {
                return x >= c.x0 && x < c.x0 + c.w ? std::optional<Point>(Point{0, 0})
                                                   : std::nullopt;
            },
            std::to_string(c.W) + " x " + std::to_string(c.H));
    }
    // Wider than the tile: bars above and below. 1000 x 400 -> 300 x 120 at (0, 40).
    const Rgba wide = solid(1000, 400, 0, 0, 255);
    Tile tile(300, 200);
    composeFullThumbnail(tile.data(), 300, 200, decoded(wide));
    expectTile(
        tile, solid(1, 1, 0, 0, 255),
        [](int, int y) {
            return y >= 40 && y < 160 ? std::optional<Point>(Point{0, 0}) : std::nullopt;
        },
        "1000 x 400");
}

// The factor is exactly 2, so each picture pixel becomes a 2 x 2 block without blending, and
// halving a tile position gives the image position.
TEST(FullThumbnail, SmallImagesAreEnlargedByNearestNeighbour) {
    const Rgba exact = coordinatePattern(150, 100);
    Tile tile(300, 200);
    composeFullThumbnail(tile.data(), 300, 200, decoded(exact));
    expectTile(
        tile, exact,
        [](int x, int y) {
            return std::optional<Point>(Point{x / 2, y / 2});
        },
        "150 x 100 doubled");

    // Square into a wide tile: 200 x 200 at (50, 0), rows moved into place within the block.
    const Rgba square = coordinatePattern(100, 100);
    Tile bars(300, 200);
    composeFullThumbnail(bars.data(), 300, 200, decoded(square));
    expectTile(
        bars, square,
        [](int x, int y) {
            return x >= 50 && x < 250 ? std::optional<Point>(Point{(x - 50) / 2, y / 2})
                                      : std::nullopt;
        },
        "100 x 100 in 300 x 200");
}

TEST(CropToAspect, KeepsTheCentredWindowOfTheTilesProportions) {
    struct Case {
        int W, H;
        float aspect;
        int x, y, W2, H2;
    };
    // 1000 x 500 is wider than 1.5, so the width shrinks to 500 * 1.5 = 750, starting at (1000 -
    // 750) / 2 = 125. 600 x 900 is narrower, so the height shrinks to 600 / 1.5 = 400, starting at
    // 250. For 1 x 1000 the height would come to 0.67 and is held at 1.
    const Case cases[] = {
        {1000, 500, 1.5f, 125, 0, 750, 500},
        {600, 900, 1.5f, 0, 250, 600, 400},
        {300, 200, 1.5f, 0, 0, 300, 200},
        // Extreme proportions keep one pixel rather than none.
        {1, 1000, 1.5f, 0, 499, 1, 1},
        {1000, 1, 0.5f, 499, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const Rgba image = coordinatePattern(c.W, c.H);
        DecodedImage cropped = decoded(image);
        cropToAspect(cropped, c.aspect);
        EXPECT_EQ(cropped.width, c.W2) << c.W << " x " << c.H;
        // With a wrong size the index below would no longer match the cropped picture's rows, so
        // the case ends before its pixels are read.
        if (cropped.width != c.W2) continue;
        EXPECT_EQ(cropped.height, c.H2) << c.W << " x " << c.H;
        if (cropped.height != c.H2) continue;
        [&] {  // a wrong pixel ends this case only
            for (int y = 0; y < c.H2; ++y) {
                for (int x = 0; x < c.W2; ++x) {
                    ASSERT_EQ(0, std::memcmp(cropped.pixels + (size_t(y) * c.W2 + x) * 4,
                                             image.at(c.x + x, c.y + y), 4))
                        << c.W << " x " << c.H << " at (" << x << ", " << y << ")";
                }
            }
        }();
    }
}

TEST(FitWindow, FillsTheTileWithTheCroppedWindowOnly) {
    // Green margins exactly as wide as the crop removes: any of it in the tile is a crop error.
    Rgba image = solid(1000, 500, 255, 0, 0);
    for (int y = 0; y < 500; ++y) {
        for (int x = 0; x < 125; ++x) std::memcpy(image.at(x, y), "\0\xff\0\xff", 4);
        for (int x = 875; x < 1000; ++x) std::memcpy(image.at(x, y), "\0\xff\0\xff", 4);
    }
    DecodedImage source = decoded(image);
    Tile tile(300, 200);
    // The tile's edge columns must be pure red as well, so the filter that takes 750 columns to
    // 300 may not read beyond the crop.
    EXPECT_EQ(FitWindow, composeTile(tile.data(), 300, 200, source, FitWindow, 0, 0));
    expectTile(
        tile, solid(1, 1, 255, 0, 0),
        [](int, int) {
            return std::optional<Point>(Point{0, 0});
        },
        "fit window");
}

TEST(ScaleImage, NearestNeighbourPicksExactIntegerSteps) {
    // Shrinking in one direction only, enlarging, or equal size: no filter.
    struct Case {
        int W, H, dw, dh;
        std::vector<int> columns, rows;
    };
    // Destination i takes source i * W / dw, rounded down: 10 columns to 4 gives 0, 2.5, 5 and
    // 7.5, hence 0, 2, 5, 7.
    const Case cases[] = {
        {7, 2, 3, 5, {0, 2, 4}, {0, 0, 0, 1, 1}},
        {3, 7, 7, 3, {0, 0, 0, 1, 1, 2, 2}, {0, 2, 4}},
        {4, 4, 4, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {10, 3, 4, 3, {0, 2, 5, 7}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const Rgba image = coordinatePattern(c.W, c.H);
        Tile out(c.dw, c.dh);
        scaleImage(out.data(), c.dw, c.dh, decoded(image));
        [&] {  // a wrong pixel ends this case only
            for (int j = 0; j < c.dh; ++j) {
                for (int i = 0; i < c.dw; ++i) {
                    ASSERT_EQ(0, std::memcmp(out.at(i, j), image.at(c.columns[i], c.rows[j]), 4))
                        << c.W << " x " << c.H << " -> " << c.dw << " x " << c.dh << " at (" << i
                        << ", " << j << ")";
                }
            }
        }();
    }
}

TEST(ScaleImage, ShrinkingFiltersInLinearLightAndWeightsColourByAlpha) {
    // A fine black and white checkerboard averages to half the light, which is sRGB 188, not 128.
    Rgba checker = solid(64, 64, 0, 0, 0);
    for (int y = 0; y < 64; ++y) {
        // Starting at y & 1 shifts each odd row by one pixel, which makes the checkerboard. Each 8
        // x 8 block that becomes one pixel then holds as many white as black pixels.
        for (int x = (y & 1); x < 64; x += 2) std::memcpy(checker.at(x, y), "\xff\xff\xff\xff", 4);
    }
    Tile grey(8, 8);
    scaleImage(grey.data(), 8, 8, decoded(checker));
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(grey.bytes[i * 4], 188, 3) << "pixel " << i;
        EXPECT_EQ(grey.bytes[i * 4 + 3], 255);
    }
    // Transparent red columns among opaque blue ones: the red must not tint the result.
    Rgba mixed = solid(64, 64, 0, 0, 255);
    for (int y = 0; y < 64; ++y) {
        // These pixels are red but have alpha 0. An average that ignored alpha would mix in as
        // much red as blue.
        for (int x = 0; x < 64; x += 2) std::memcpy(mixed.at(x, y), "\xff\0\0\0", 4);
    }
    Tile blue(8, 8);
    scaleImage(blue.data(), 8, 8, decoded(mixed));
    for (int i = 0; i < 64; ++i) {
        EXPECT_LE(blue.bytes[i * 4], 2) << "pixel " << i;
        EXPECT_GE(blue.bytes[i * 4 + 2], 250) << "pixel " << i;
        // Alpha is filtered as it is; the clamped edges lean toward their edge column.
        if (i % 8 != 0 && i % 8 != 7) {
            // Half the columns are opaque, so alpha averages 127.5.
            EXPECT_NEAR(blue.bytes[i * 4 + 3], 128, 3) << "pixel " << i;
        }
    }
}

// The mean of the source pixels a destination pixel covers, weighted by the part covered.
double areaMean(const Rgba& image, int channel, double x0, double y0, double x1, double y1) {
    // When 301 columns shrink to 200, pixel 0 covers 0 to 1.505: column 0 counts fully and column
    // 1 with 0.505. The bytes are averaged as stored, without the linear light that scaleImage is
    // tested for above.
    double sum = 0, area = 0;
    for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y) {
        const double h = std::min(y1, y + 1.0) - std::max(y0, double(y));
        for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
            const double w = (std::min(x1, x + 1.0) - std::max(x0, double(x))) * h;
            sum += w * image.at(x, y)[channel];
            area += w;
        }
    }
    return sum / area;
}

TEST(ScaleImage, AreaAverageOfAnOpaqueImageIsTheMeanOfWhatEachPixelCovers) {
    const Rgba photo = photoLike(301, 203, 4);
    struct Case {
        int dw, dh;
        float x0, y0, x1, y1;
    };
    // Ratios from 1 to 4, a part starting inside the image, the last pixel partly outside.
    for (const Case c : {Case{301, 203, 0, 0, 301, 203}, Case{200, 135, 0, 0, 301, 203},
                         Case{163, 110, 0, 0, 301, 203}, Case{75, 50, 0, 0, 301, 203},
                         Case{100, 60, 50.5f, 20.25f, 250.5f, 180.25f}}) {
        SCOPED_TRACE(testing::Message() << c.dw << " x " << c.dh << " from " << c.x0);
        Tile out(c.dw, c.dh);
        ASSERT_TRUE(
            scaleAreaOpaque(out.data(), c.dw, c.dh, decoded(photo), c.x0, c.y0, c.x1, c.y1));
        const double sx = double(c.x1 - c.x0) / c.dw, sy = double(c.y1 - c.y0) / c.dh;
        int worst = 0;
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const double want = areaMean(photo, ch, c.x0 + x * sx, c.y0 + y * sy,
                                                 c.x0 + (x + 1) * sx, c.y0 + (y + 1) * sy);
                    worst = std::max(worst, int(std::lround(std::abs(out.at(x, y)[ch] - want))));
                }
            }
        }
        EXPECT_LE(worst, 2);  // two roundings and weights in 1/256
    }
}

TEST(ScaleImage, AreaAverageLeavesTranslucentImagesAndEnlargementsToTheFilter) {
    Rgba photo = photoLike(64, 48, 1);
    Tile out(32, 24);
    // The picture is still opaque here, so the refusal has to come from the size: 20 rows into 24
    // is an enlargement, even though the width is halved.
    EXPECT_FALSE(scaleAreaOpaque(out.data(), 32, 24, decoded(photo), 0, 0, 64, 20));  // taller
    // Only the very last pixel becomes translucent, and by a single level, so a check that stops
    // early or samples the picture would miss it.
    photo.at(63, 47)[3] = 254;
    EXPECT_FALSE(scaleAreaOpaque(out.data(), 32, 24, decoded(photo), 0, 0, 64, 48));
    // A refusal has to come before the first write, which leaves the caller free to run the other
    // filter on the same tile.
    for (uint8_t byte : out.bytes) ASSERT_EQ(byte, 0x5A);
}

TEST(ComposeTile, ModeOutsideTheRangeIsDrawnAsFullThumbnail) {
    const Rgba image = coordinatePattern(150, 100);
    Tile expected(300, 200);
    DecodedImage first = decoded(image);
    composeFullThumbnail(expected.data(), 300, 200, first);
    for (ViewMode mode : {ViewMode(4u), ViewMode(7u), ViewMode(0xFFFFFFFFu)}) {
        Tile tile(300, 200);
        DecodedImage source = decoded(image);
        EXPECT_EQ(FullThumbnail, composeTile(tile.data(), 300, 200, source, mode, 0, 0));
        EXPECT_EQ(tile.bytes, expected.bytes) << "mode " << mode;
    }
}

// loadTile: decode, compose and store as B, G, R, A.

namespace {

ThumbItem itemFor(const std::string& path, int32_t tw, int32_t th, ViewMode mode) {
    ThumbItem item;
    item.path = path;
    // For a path without a slash rfind gives npos, and npos + 1 is 0, so the whole path becomes
    // the name.
    item.name = path.substr(path.rfind('/') + 1);
    item.request.tileWidth = tw;
    item.request.tileHeight = th;
    item.request.viewMode = mode;
    return item;
}

}  // namespace

// Both pictures go into their tiles without scaling, so bytes can be compared exactly. Red alone
// shows the swap of the first and third byte; the pattern also shows that pixels keep their
// places.
TEST(LoadTile, StoresPixelsAsBlueGreenRedAlpha) {
    TempDir dir;
    writeFile(dir.file("red.png"), encodePng(solid(20, 10, 255, 0, 0)));
    const Rgba pattern = coordinatePattern(40, 30);
    writeFile(dir.file("pattern.png"), encodePng(pattern));

    ThumbItem red = itemFor(dir.file("red.png"), 20, 10, FullThumbnail);
    ASSERT_TRUE(loadTile(red)) << red.errorText;
    for (int i = 0; i < 20 * 10; ++i) {
        ASSERT_EQ(0, std::memcmp(red.tile.get() + i * 4, "\0\0\xff\xff", 4)) << "pixel " << i;
    }

    ThumbItem item = itemFor(dir.file("pattern.png"), 50, 30, CenterCrop);
    ASSERT_TRUE(loadTile(item)) << item.errorText;
    // Centred: x = (40 - 50) / 2 = -5; background keeps its value in either byte order.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 50; ++x) {
            const uint8_t* got = item.tile.get() + (y * 50 + x) * 4;
            if (x < 5 || x >= 45) {
                ASSERT_EQ(0, std::memcmp(got, background, 4)) << x << "," << y;
            } else {
                const uint8_t* p = pattern.at(x - 5, y);
                const uint8_t want[4] = {p[2], p[1], p[0], p[3]};
                ASSERT_EQ(0, std::memcmp(got, want, 4)) << x << "," << y;
            }
        }
    }
}

TEST(LoadTile, ReportsTheModeActuallyDrawn) {
    TempDir dir;
    writeFile(dir.file("big.png"), encodePng(coordinatePattern(400, 300)));
    struct Case {
        ViewMode mode;
        int tw, th;
        ViewMode shown;
    };
    const Case cases[] = {
        {CenterCrop, 100, 80, CenterCrop},       {CenterCorners, 100, 80, CenterCorners},
        {CenterCorners, 400, 80, CenterCrop},  // not wider than the tile
        {FullThumbnail, 100, 80, FullThumbnail}, {FitWindow, 100, 80, FitWindow},
        {ViewMode(9), 100, 80, FullThumbnail},
    };
    for (const Case& c : cases) {
        ThumbItem item = itemFor(dir.file("big.png"), c.tw, c.th, c.mode);
        item.request.cornerOffset = 3;
        item.request.cropStep = 2;
        // A value that no row expects, so the check below fails unless loadTile writes the field.
        item.shownMode = ViewMode(77);
        EXPECT_TRUE(loadTile(item)) << item.errorText;
        EXPECT_EQ(item.shownMode, c.shown) << "mode " << c.mode;
        EXPECT_TRUE(item.errorText.empty());
    }
}

// Callers have to go by the return value: after a success the text may still describe an earlier
// failure.
TEST(LoadTile, SuccessGivesTheItemATileAndKeepsTheText) {
    TempDir dir;
    writeFile(dir.file("a.bmp"), encodeBmp(solid(30, 20, 1, 2, 3)));
    ThumbItem item = itemFor(dir.file("a.bmp"), 30, 20, FullThumbnail);
    item.errorText = "text of an earlier failure";
    ASSERT_TRUE(loadTile(item));
    ASSERT_NE(item.tile, nullptr);
    EXPECT_EQ(item.errorText, "text of an earlier failure");
}

// On failure only errorText changes. The first two rows show that the wording depends on the kind
// of file: the PNG gives the system's reason alone, the TIFF puts the path in front.
TEST(LoadTile, FailuresLeaveTileAndModeUntouched) {
    TempDir dir;
    writeFile(dir.file("a.png"), encodePng(solid(30, 20, 1, 2, 3)));
    struct Case {
        std::string path;
        int32_t tw, th;
        std::string text;
    };
    const Case cases[] = {
        {dir.file("missing.png"), 30, 20, "No such file or directory"},
        {dir.file("missing.tif"), 30, 20, dir.file("missing.tif") + ": Cannot open"},
        // Too small a tile is refused before anything is decoded (the file does not even exist).
        {dir.file("missing.png"), 0, 20, "The tile is smaller than one pixel"},
        {dir.file("a.png"), 30, -1, "The tile is smaller than one pixel"},
    };
    for (const Case& c : cases) {
        ThumbItem item = itemFor(c.path, c.tw, c.th, FitWindow);
        item.shownMode = ViewMode(77);
        EXPECT_FALSE(loadTile(item)) << c.path;
        EXPECT_EQ(item.errorText, c.text);
        EXPECT_EQ(item.tile, nullptr);
        EXPECT_EQ(item.shownMode, ViewMode(77));
    }
}

// The one-channel filter for grey pictures gives the four-channel filter's bytes: shrinking by
// any factor, over the whole picture or a part starting and ending between pixels.
TEST(ScaleImage, GreyRegionsEqualTheFourChannelFilter) {
    Rgba picture = photoLike(331, 217, 8);
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        // Copying green into red and blue makes the picture truly grey, and full alpha takes away
        // any weighting by alpha. Without both, one channel could not stand for all four.
        picture.pixels[i] = picture.pixels[i + 2] = picture.pixels[i + 1];
        picture.pixels[i + 3] = 255;
    }
    struct Case {
        int dw, dh;
        float x0, y0, x1, y1;
    };
    const Case cases[] = {
        {100, 66, 0, 0, 331, 217},
        {37, 29, 0.25f, 0.75f, 330.5f, 216.25f},
        {331, 100, 10, 0, 300, 217},  // the same width: no filter across
        {13, 200, 0, 3.5f, 331, 217},
    };
    for (const Case& c : cases) {
        Tile want(c.dw, c.dh), got(c.dw, c.dh);
        scaleRegion(want.data(), c.dw, c.dh, decoded(picture), c.x0, c.y0, c.x1, c.y1);
        scaleGreyRegion(got.data(), c.dw, c.dh, decoded(picture), c.x0, c.y0, c.x1, c.y1);
        // Equal to the byte, with no tolerance: both filters have to round alike, so a change to
        // the weights or rounding of one needs the same change in the other.
        EXPECT_EQ(want.bytes, got.bytes) << c.dw << " x " << c.dh;
    }
}

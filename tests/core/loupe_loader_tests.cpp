/*
 * Runs region decoding and the loupe's picture loader on real image files written to a temporary
 * directory. The region tests compare a partial decode with a whole one, pixel by pixel. The
 * loader tests hand jobs to want, which has them decoded on the workers of a ThumbLoader, then
 * call waitIdle before looking results up with the same job. Held pictures count against that
 * ThumbLoader's tile budget, so several tests check bytes as well as pictures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/image_files.h"
#include "fixtures/oriented_files.h"
#include "fixtures/wait_until.h"
#include "loupe/loupe_loader.h"
#include "pipeline/decode_image.h"
#include "pipeline/decode_region.h"

using namespace vistrel;

namespace {

using fixtures::waitUntil;

constexpr int uprightWidth = 640, uprightHeight = 480;

// The pixel of a decode result at upright (x, y), R, G, B, A.
const uint8_t* pixelOf(const TileImage& image, int x, int y) {
    // A partial decode keeps its pixels in bands, a whole one in a plain image. Wrapping the
    // latter as bands lets both be addressed by the same whole-picture coordinates.
    const ImageBands bands = image.windows ? image.windows->bands : ImageBands::whole(image.image);
    return bands.at(x, y);
}

TEST(DecodeRegion, AWindowOfEveryOrientationHoldsTheWholeDecodesPixelsFromAPartialDecode) {
    fixtures::TempDir dir("vistrel-region");
    const std::vector<uint8_t> upright =
        fixtures::encodeJpeg(fixtures::photoLike(uprightWidth, uprightHeight, 5));
    // Off centre and not square, so a mirrored or swapped axis would pick other pixels: mirrored,
    // the left edge would be 640 - 353 = 287 instead of 203.
    const PixelRect window{203, 97, 150, 120};
    // 1 to 8 are the EXIF orientation values; the four from 5 on swap width and height in the
    // stored file.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string path = dir.file("o" + std::to_string(orientation) + ".jpg");
        fixtures::writeFile(path, fixtures::jpegStoredAs(upright, orientation));
        std::string error;
        const std::optional<TileImage> whole =
            decodeForTile(path, wholePictureRequest(true), error);
        EXPECT_TRUE(whole) << error;
        // Skips only this orientation on failure, where ASSERT would end the test and leave the
        // later ones unchecked.
        if (!whole) continue;
        const std::optional<TileImage> region = decodeRegion(path, window, true, error);
        EXPECT_TRUE(region) << error;
        if (!region) continue;
        EXPECT_TRUE(region->windows.has_value());  // only the rows and columns around it
        // The size reported is that of the whole upright picture, not of the window, even though
        // only part is held.
        EXPECT_EQ(region->width, uprightWidth);
        EXPECT_EQ(region->height, uprightHeight);
        // Counted rather than expected one by one, so a failure gives one number instead of up to
        // 150 * 120 = 18000 messages.
        int differing = 0;
        for (int y = window.y; y < window.y + window.height; ++y)
            for (int x = window.x; x < window.x + window.width; ++x)
                differing += std::memcmp(pixelOf(*region, x, y), pixelOf(*whole, x, y), 4) != 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST(DecodeRegion, OtherFilesAndBrokenOnesFallBackToTheWholeDecodeAndItsError) {
    fixtures::TempDir dir("vistrel-region");
    const std::string png = dir.file("a.png");
    fixtures::writeFile(png, fixtures::encodePng(fixtures::coordinatePattern(300, 200)));
    std::string error;
    const std::optional<TileImage> region = decodeRegion(png, {10, 20, 30, 40}, true, error);
    ASSERT_TRUE(region) << error;
    // The pattern holds x in red and y in green here, so the values show that the pixel was not
    // shifted by the window's origin. (35, 55) is inside the window, which spans 10 to 39 and 20
    // to 59.
    EXPECT_EQ(pixelOf(*region, 35, 55)[0], 35);
    EXPECT_EQ(pixelOf(*region, 35, 55)[1], 55);
    const std::string broken = dir.file("b.jpg");
    fixtures::writeFile(broken, {0xFF, 0xD8, 0xFF, 0xE0, 0, 4});
    EXPECT_FALSE(decodeRegion(broken, {0, 0, 10, 10}, true, error));
    EXPECT_FALSE(error.empty());
}

class LoupeLoaderTest : public ::testing::Test {
protected:
    // Writes three different pictures of equal size. dir_ is already constructed when this body
    // runs, so path() may be used.
    LoupeLoaderTest() {
        for (int i = 0; i < 3; ++i)
            fixtures::writeFile(path(i), fixtures::encodeJpeg(fixtures::photoLike(640, 480, i)));
    }
    std::string path(int i) const { return dir_.file("p" + std::to_string(i) + ".jpg"); }
    // A job with a view and no region asks for the fitted picture. Equal jobs find the same
    // result, so tests can call this again for the lookup instead of keeping the job.
    LoupeJob fitted(int i, LoupeSize view = {300, 200}) const {
        LoupeJob job;
        job.path = path(i);
        job.view = view;
        return job;
    }
    // Declared before tiles_ and so destroyed after it: the directory outlives the loader whose
    // workers read from it.
    fixtures::TempDir dir_{"vistrel-loupe-loader"};
    // The workers the pictures are decoded on: a loader without items.
    ThumbLoader tiles_{std::vector<ThumbItem>{}, budgetOf(64 << 20)};

    static LoaderOptions budgetOf(uint64_t bytes) {
        LoaderOptions options;
        options.tileBudget = bytes;
        return options;
    }
};

TEST_F(LoupeLoaderTest, FittedPictureHasTheFittedSizeAndOneToOneTheWindowsPixels) {
    LoupeLoader loader;
    LoupeJob window;
    window.path = path(0);
    window.region = LoupeRect{600, 400, 100, 100};  // runs past the corner: clipped
    loader.want(tiles_, {fitted(0), window});
    loader.waitIdle();
    const auto picture = loader.picture(fitted(0));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->errorText, "");
    EXPECT_EQ(picture->imageWidth, 640);
    EXPECT_EQ(picture->imageHeight, 480);
    // The height limits the scale: 200 / 480 is less than 300 / 640, and 640 * 200 / 480 = 266.7
    // rounds to 267.
    EXPECT_EQ(picture->width, 267);  // 640 x 480 in 300 x 200
    EXPECT_EQ(picture->height, 200);
    const auto sharp = loader.picture(window);
    ASSERT_NE(sharp, nullptr);
    // 600 + 100 passes the width of 640 and 400 + 100 the height of 480, which leaves 40 x 80.
    EXPECT_EQ(sharp->covers, (LoupeRect{600, 400, 40, 80}));
    EXPECT_EQ(sharp->width, 40);
    EXPECT_EQ(sharp->height, 80);
    EXPECT_EQ(loader.heldBytes(), picture->bytes() + sharp->bytes());
    // Counted within the tile budget.
    EXPECT_EQ(tiles_.tileBudget(), (uint64_t(64) << 20) - loader.heldBytes());
}

TEST_F(LoupeLoaderTest, TheNewestRequestWinsAndOnlyWantedPicturesStay) {
    LoupeLoader loader;
    loader.want(tiles_, {fitted(0)});
    // Replaces the earlier list instead of adding to it, so the first picture must be absent
    // whether or not its decode had already begun.
    loader.want(tiles_, {fitted(1)});
    loader.waitIdle();
    EXPECT_NE(loader.picture(fitted(1)), nullptr);
    EXPECT_EQ(loader.picture(fitted(0)), nullptr);
    // A picture no longer wanted is let go.
    loader.want(tiles_, {fitted(2)});
    loader.waitIdle();
    EXPECT_EQ(loader.picture(fitted(1)), nullptr);
    EXPECT_NE(loader.picture(fitted(2)), nullptr);
}

TEST_F(LoupeLoaderTest, PicturesPastTheBudgetAreNotDecodedAgainAndAgain) {
    LoupeLoader loader({}, 1);  // room for the first picture only, which always stays
    loader.want(tiles_, {fitted(0), fitted(1), fitted(2)});
    // Returns only if the loader gives up on pictures that do not fit; asking for them over and
    // over would keep it busy.
    loader.waitIdle();
    EXPECT_TRUE(loader.idle());
    ASSERT_NE(loader.picture(fitted(0)), nullptr);
    EXPECT_EQ(loader.heldBytes(), loader.picture(fitted(0))->bytes());
}

TEST_F(LoupeLoaderTest, ByDefaultItKeepsWithinHalfTheTileBudget) {
    // Room for the two 267 x 200 pictures but not for the third.
    ThumbLoader tiles(std::vector<ThumbItem>{}, budgetOf(2 * 2 * 267 * 200 * 4 + 1000));
    // Without a limit of its own, half of 855400 bytes applies, which is 427700. Two pictures of
    // 213600 bytes take 427200 and a third would go over. Declared after tiles, so it is destroyed
    // first.
    LoupeLoader loader;
    loader.want(tiles, {fitted(0), fitted(1), fitted(2)});
    loader.waitIdle();
    EXPECT_NE(loader.picture(fitted(1)), nullptr);
    EXPECT_EQ(loader.picture(fitted(2)), nullptr);
    EXPECT_EQ(loader.heldBytes(), uint64_t(2 * 267 * 200 * 4));
}

TEST_F(LoupeLoaderTest, ALoaderGoneBeforeItsDecodesRanLeavesNothingBehind) {
    // Pausing must come before want, so that both decodes are still waiting when the loader is
    // destroyed.
    tiles_.setPaused(true);
    // Outside the inner scope, because a late callback would still write to it, and atomic,
    // because that could happen on a worker thread.
    std::atomic<int> readyCalls = 0;
    {
        LoupeLoader loader([&] { ++readyCalls; });
        loader.want(tiles_, {fitted(0), fitted(1)});
        EXPECT_EQ(tiles_.waitingSideTasks(), 2);
    }
    tiles_.setPaused(false);
    // Both conditions are needed: a task that has left the queue may still be running, and the
    // checks below must come after it.
    ASSERT_TRUE(waitUntil([&] { return tiles_.waitingSideTasks() == 0 && !tiles_.busy(); }));
    EXPECT_EQ(readyCalls, 0);
    // The full budget is available again, so the abandoned jobs left no bytes counted.
    EXPECT_EQ(tiles_.tileBudget(), uint64_t(64) << 20);
}

TEST_F(LoupeLoaderTest, AFileThatFailsGivesItsErrorOnce) {
    const std::string broken = dir_.file("broken.jpg");
    fixtures::writeFile(broken, {0xFF, 0xD8, 0xFF});
    LoupeLoader loader;
    LoupeJob job;
    job.path = broken;
    job.view = {300, 200};
    loader.want(tiles_, {job});
    loader.waitIdle();
    const auto picture = loader.picture(job);
    // A failure is a result too: the entry exists and carries the error text without pixels, which
    // tells it apart from a picture that is not there.
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->errorText.empty());
    EXPECT_EQ(picture->pixels, nullptr);
    // Still idle after the failure, so the job was not queued for another try.
    EXPECT_TRUE(loader.idle());
}

}  // namespace

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "pipeline/decoded_image.h"
#include "platform/memory_budget.h"
#include "platform/pixel_block_cache.h"

using namespace vistrel;

namespace {

// Each case runs on a thread of its own, whose cache starts empty.
template <typename Body>
void onNewThread(Body body) {
    std::thread(body).join();
}

TEST(PixelBlockCache, AThreadReusesTheLargestBlockGivenBackOnIt) {
    onNewThread([] {
        uint64_t big = 0, small = 0, again = 0;
        uint8_t* bigBlock = takePixelBlock(1000, big);
        ASSERT_NE(bigBlock, nullptr);
        EXPECT_EQ(big, 1000u);
        uint8_t* smallBlock = takePixelBlock(500, small);  // nothing kept yet: a new block
        ASSERT_NE(smallBlock, nullptr);
        EXPECT_NE(smallBlock, bigBlock);

        giveBackPixelBlock(smallBlock, small);
        giveBackPixelBlock(bigBlock, big);  // kept in place of the smaller one, which is freed
        EXPECT_EQ(takePixelBlock(900, again), bigBlock);
        EXPECT_EQ(again, 1000u);
        giveBackPixelBlock(bigBlock, again);

        uint8_t* larger = takePixelBlock(1001, again);  // too large for the kept block
        EXPECT_NE(larger, bigBlock);
        giveBackPixelBlock(larger, again);
    });
}

TEST(PixelBlockCache, TheBudgetStillRefusesAndBlocksMayGoBackOnAnotherThread) {
    onNewThread([] {
        uint64_t capacity = 0;
        errno = 0;
        EXPECT_EQ(takePixelBlock(pixelBudget() + 1, capacity), nullptr);
        EXPECT_EQ(errno, ENOMEM);

        uint8_t* block = takePixelBlock(64, capacity);
        ASSERT_NE(block, nullptr);
        onNewThread([&] { giveBackPixelBlock(block, capacity); });  // kept there, freed at its end
    });
}

TEST(PixelBlockCache, DecodedImagesWriteIntoTheBlockOfTheImageBefore) {
    onNewThread([] {
        uint8_t* first = nullptr;
        {
            DecodedImage image = DecodedImage::withCachedBlock(100, 50);
            ASSERT_NE(image.pixels, nullptr);
            first = image.pixels;
            DecodedImage moved = std::move(image);  // the block leaves with the move, once
            EXPECT_EQ(image.pixels, nullptr);
        }
        DecodedImage next = DecodedImage::withCachedBlock(50, 50);
        EXPECT_EQ(next.pixels, first);
    });
}

}  // namespace

/*
 * Checks how burst frames are scored, hashed, grouped and thinned out. A made-up scene is cropped
 * through shifted windows, then blurred or given noise, which yields frames of one scene that
 * still differ. Sharpness scores are compared only with each other, apart from the zero for
 * unusable planes. The hash and grouping tests take their limits from a default BurstRules, so
 * changing those defaults can move results here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bursts/burst_groups.h"
#include "bursts/look_hash.h"
#include "bursts/sharpness.h"
#include "fixtures/burst_frames.h"

using namespace vistrel;
using namespace fixtures;

namespace {

// A burst's frame: the scene seen through a window shifted by (dx, dy) pixels.
LumaPlane frameOf(const LumaPlane& scene, int dx, int dy) {
    // The window starts 8 pixels in and is 16 smaller each way, so dx and dy may run from -8 to 8.
    // A shift of 8 ends exactly at the scene's edge.
    return cropPlane(scene, 8 + dx, 8 + dy, scene.width - 16, scene.height - 16);
}

}  // namespace

TEST(SharpnessScore, FallsWithEveryBlurInNoisyShiftedFrames) {
    const LumaPlane scene = makeScenePlane(656, 496, 7);
    struct Blur {
        const char* what;
        double sigma;
        int motion;
    };
    // Each row blurs more than the one before; every frame is shifted and has its own noise.
    const std::vector<Blur> steps = {{"sharp", 0, 0},
                                     {"sigma 0.7", 0.7, 0},
                                     {"sigma 1.4", 1.4, 0},
                                     {"sigma 2.2", 2.2, 0},
                                     {"sigma 3", 3.0, 0}};
    const std::vector<Blur> shakes = {
        {"still", 0, 0}, {"shake 4", 0, 4}, {"shake 9", 0, 9}, {"shake 15", 0, 15}};
    for (const auto* series : {&steps, &shakes}) {
        double previous = 0;
        for (size_t i = 0; i < series->size(); ++i) {
            const Blur& blur = (*series)[i];
            SCOPED_TRACE(blur.what);
            // i = 0, 1, 2 give the shifts (-3, 0), (0, 4) and (3, 0), so neighbouring rows never
            // share a window and the order cannot rest on exact alignment.
            LumaPlane frame =
                frameOf(scene, static_cast<int>(i % 3) * 3 - 3, static_cast<int>(i % 2) * 4);
            frame = blur.motion > 0 ? motionBlur(frame, blur.motion, 30.0 * static_cast<double>(i))
                                    : gaussianBlur(frame, blur.sigma);
            frame = addSensorNoise(frame, 2.0, static_cast<uint32_t>(100 + i));
            const double score = sharpnessScore(frame);
            if (i > 0) {
                EXPECT_LT(score, previous);
            }
            previous = score;
        }
    }
}

TEST(SharpnessScore, SubjectInFocusOnSoftBackgroundBeatsFrameBlurredAllOver) {
    const LumaPlane scene = makeScenePlane(640, 480, 11);
    // The subject: a quarter of each side, about a sixteenth of the frame.
    const LumaPlane subjectSharp =
        addSensorNoise(blurOutside(scene, 240, 180, 160, 120, 3.0), 2.0, 1);
    // This even blur of 1.2 is milder than the 3.0 around the subject, so the test demands that a
    // small sharp area outweighs a large soft one.
    const LumaPlane allSoft = addSensorNoise(gaussianBlur(scene, 1.2), 2.0, 2);
    EXPECT_GT(sharpnessScore(subjectSharp), sharpnessScore(allSoft));
}

TEST(SharpnessScore, PicturesTooSmallOrEmptyScoreZero) {
    LumaPlane onePixel;
    onePixel.width = 1;
    onePixel.height = 1;
    onePixel.values = {200};
    LumaPlane lying;  // claims pixels it does not hold
    lying.width = 100;
    lying.height = 100;
    // Ten values against a claimed 10,000: the score has to compare the two before it reads any
    // pixel.
    lying.values.resize(10);
    const LumaPlane empty;
    for (const LumaPlane* plane : std::vector<const LumaPlane*>{&onePixel, &lying, &empty}) {
        EXPECT_EQ(sharpnessScore(*plane), 0.0);
    }
}

TEST(LookHash, FramesOfOneSceneAlikeAndOtherScenesApart) {
    const LumaPlane scene = makeScenePlane(640, 480, 3);
    const uint64_t first = lookHash(frameOf(scene, 0, 0));
    const BurstRules rules;
    // 2 % of the width is about 12 pixels.
    const LumaPlane later[] = {addSensorNoise(frameOf(scene, 6, -4), 3.0, 9),
                               gaussianBlur(frameOf(scene, -8, 5), 3.0),
                               motionBlur(frameOf(scene, 8, 8), 15, 45.0)};
    for (const LumaPlane& frame : later) {
        // The largest shift, (8, 8), is about 11.3 pixels long. A distance equal to the limit
        // still counts as the same scene; the loop below needs strictly more.
        EXPECT_LE(lookDistance(first, lookHash(frame)), rules.maxLookDistance);
    }
    for (uint32_t seed : {4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        EXPECT_GT(lookDistance(first, lookHash(frameOf(makeScenePlane(640, 480, seed), 0, 0))),
                  rules.maxLookDistance);
    }
}

TEST(GroupBursts, GapsScenesMissingTimesAndFailedDecodes) {
    constexpr uint64_t a = 0x0123456789abcdefULL;
    constexpr uint64_t b = ~a;         // another scene
    constexpr uint64_t a2 = a ^ 0x0f;  // the same scene, 4 bits apart
    const std::optional<uint64_t> failed;
    const std::optional<int64_t> untimed;
    struct Case {
        const char* what;
        std::vector<BurstFrame> frames;
        std::vector<int> groups;
    };
    // Gaps are measured between neighbours: steps of 1,500,000 join although the run spans
    // 3,000,000, while a step of 2,100,000 splits. Groups are numbered from 0 in frame order, and
    // -1 marks a frame in no group.
    const std::vector<Case> cases = {
        {"within the gap", {{0, a}, {1'500'000, a2}, {3'000'000, a}}, {0, 0, 0}},
        {"sub-second frames", {{0, a}, {125'000, a}, {250'000, a}}, {0, 0, 0}},
        {"a pause longer than the gap",
         {{0, a}, {1'000'000, a}, {3'100'000, a}, {3'200'000, a}},
         {0, 0, 1, 1}},
        {"a new scene within the gap",
         {{0, a}, {500'000, a}, {900'000, b}, {1'300'000, b}},
         {0, 0, 1, 1}},
        {"a single frame is no group", {{0, a}, {5'000'000, b}}, {-1, -1}},
        {"no capture times", {{untimed, a}, {untimed, a}}, {-1, -1}},
        {"an untimed frame ends the group",
         {{0, a}, {1, a}, {untimed, a}, {3, a}, {4, a}},
         {0, 0, -1, 1, 1}},
        {"a failed decode neither splits nor joins",
         {{0, a}, {500'000, failed}, {1'000'000, a}},
         {0, -1, 0}},
        {"a failed decode cannot glue two scenes",
         {{0, a}, {1, a}, {2, failed}, {3, b}, {4, b}},
         {0, 0, -1, 1, 1}},
        {"a failed frame and one other are no group", {{0, failed}, {1, a}}, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(groupBursts(c.frames, BurstRules{}), c.groups);
    }
}

TEST(KeepTheBest, MarksEveryScoredMemberButTheBest) {
    const std::vector<std::optional<double>> scores = {5.0, 9.0, std::nullopt, 9.0, 1.0};
    // Frames 1 and 3 tie at 9.0 and the earlier one is kept. Frame 2 has no score, so it is not
    // marked for dropping.
    EXPECT_EQ(framesToDropKeepingBest({0, 1, 2, 3, 4}, scores), (std::vector<size_t>{0, 3, 4}));
    EXPECT_EQ(framesToDropKeepingBest({2}, scores), std::vector<size_t>{});
    // Frame 9 lies past the five scores and counts as unscored. That leaves frame 0 as the only
    // scored one, hence the best.
    EXPECT_EQ(framesToDropKeepingBest({0, 2, 9}, scores), std::vector<size_t>{});
}

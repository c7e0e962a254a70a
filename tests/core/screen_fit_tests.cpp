#include <gtest/gtest.h>

#include <vector>

#include "grid/screen_fit.h"

using namespace vistrel;

namespace {

// Two screens side by side, the right one lower and smaller, with a panel at the left one's top.
const std::vector<ScreenRect> twoScreens = {{0, 30, 1920, 1050}, {1920, 200, 1280, 800}};

TEST(KeepOnScreen, LeavesAFrameWhollyOnScreenAndMovesAnyOtherOntoTheScreenItMostlyShows) {
    struct Case {
        const char* what;
        ScreenRect frame;
        ScreenRect expected;
    };
    const Case cases[] = {
        {"inside the first screen", {100, 100, 800, 600}, {100, 100, 800, 600}},
        {"across both screens, wholly on them", {1500, 300, 800, 600}, {1500, 300, 800, 600}},
        {"across both, a corner in the gap", {1500, 600, 800, 600}, {1120, 480, 800, 600}},
        {"bottom off the first screen", {100, 700, 800, 600}, {100, 480, 800, 600}},
        {"mostly off, a corner on", {1856, 1048, 800, 600}, {1120, 480, 800, 600}},
        {"on an unplugged screen to the right", {3500, 300, 800, 600}, {2400, 300, 800, 600}},
        {"far above", {100, -5000, 800, 600}, {100, 30, 800, 600}},
        {"left of everything", {-2000, 400, 800, 600}, {0, 400, 800, 600}},
        {"larger than the nearest screen", {3300, 250, 1500, 900}, {1920, 200, 1280, 800}},
        {"in the gap under the smaller screen", {2200, 1100, 400, 300}, {2200, 700, 400, 300}},
        {"a small window wholly on", {10, 40, 40, 20}, {10, 40, 40, 20}},
    };
    for (const Case& c : cases) EXPECT_EQ(keepOnScreen(c.frame, twoScreens), c.expected) << c.what;
}

TEST(KeepOnScreen, APlacementFromALargerScreenFitsA4kScreenAtScaleTwo) {
    // Saved on a 1920 x 1200 screen; a 3840 x 2160 screen at scale 2 offers 1920 x 1080 logical
    // pixels less its panel, which the frame's bottom overran by 44 pixels.
    const std::vector<ScreenRect> scaled4k = {{0, 0, 1920, 1044}};
    EXPECT_EQ(keepOnScreen({0, 0, 1920, 1088}, scaled4k), (ScreenRect{0, 0, 1920, 1044}));
    EXPECT_EQ(keepOnScreen({200, 300, 1200, 800}, scaled4k), (ScreenRect{200, 244, 1200, 800}));
}

TEST(KeepOnScreen, WithoutScreensTheFrameStays) {
    const ScreenRect frame{-9000, -9000, 800, 600};
    EXPECT_EQ(keepOnScreen(frame, {}), frame);
    EXPECT_EQ(keepOnScreen(frame, {{0, 0, 0, 0}}), frame);
}

}  // namespace

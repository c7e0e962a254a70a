#include <gtest/gtest.h>

#include <vector>

#include "grid/screen_fit.h"

using namespace vistrel;

namespace {

// Two screens side by side, the right one lower and smaller, with a panel at the left one's top.
const std::vector<ScreenRect> twoScreens = {{0, 30, 1920, 1050}, {1920, 200, 1280, 800}};

TEST(KeepOnScreen, LeavesAReachableFrameAndMovesALostOneOntoTheNearestScreen) {
    struct Case {
        const char* what;
        ScreenRect frame;
        ScreenRect expected;
    };
    const Case cases[] = {
        {"inside the first screen", {100, 100, 800, 600}, {100, 100, 800, 600}},
        {"across both screens", {1500, 300, 800, 600}, {1500, 300, 800, 600}},
        {"mostly off, 64 x 32 still on", {1856, 1048, 800, 600}, {1856, 1048, 800, 600}},
        {"63 pixels on", {1857, 1048, 800, 600}, {1120, 480, 800, 600}},
        {"on an unplugged screen to the right", {3500, 300, 800, 600}, {2400, 300, 800, 600}},
        {"far above", {100, -5000, 800, 600}, {100, 30, 800, 600}},
        {"left of everything", {-2000, 400, 800, 600}, {0, 400, 800, 600}},
        {"larger than the nearest screen", {3300, 250, 1500, 900}, {1920, 200, 1280, 800}},
        {"in the gap under the smaller screen", {2200, 1100, 400, 300}, {2200, 700, 400, 300}},
        {"a small window wholly on", {10, 40, 40, 20}, {10, 40, 40, 20}},
    };
    for (const Case& c : cases) EXPECT_EQ(keepOnScreen(c.frame, twoScreens), c.expected) << c.what;
}

TEST(KeepOnScreen, WithoutScreensTheFrameStays) {
    const ScreenRect frame{-9000, -9000, 800, 600};
    EXPECT_EQ(keepOnScreen(frame, {}), frame);
    EXPECT_EQ(keepOnScreen(frame, {{0, 0, 0, 0}}), frame);
}

}  // namespace

/*
 * Checks the arithmetic that places a picture in a view and leads from a device pixel back to a
 * picture pixel, on plain values without files or threads. A zoom, a view size and a picture size
 * go through loupePlacement, and the rectangle and scale it gives are read by imagePixelAt and
 * visibleWindow. Zooming, toggling and panning return a new LoupeZoom, which is placed again to
 * see its effect. The comparison grid stands apart: compareCells makes the rectangles and
 * compareCellAt finds the one under a point.
 */
#include <gtest/gtest.h>

#include <vector>

#include "loupe/loupe_geometry.h"

using namespace vistrel;

namespace {

// The expected numbers in the tables are worked out for this size, so changing it means
// recalculating them. Its centre is (500, 400), the anchor used for the centred 1:1 cases.
constexpr LoupeSize view{1000, 800};
const LoupeZoom fitted{};

// relX and relY are fractions of the picture's sides, viewX and viewY the device point at which
// that spot is held. The left edge is therefore viewX - relX * width before clamping: 500 - 0.5 *
// 6000 = -2500.
LoupeZoom oneToOne(double relX, double relY, double viewX, double viewY) {
    return LoupeZoom{true, relX, relY, viewX, viewY};
}

struct PlacementCase {
    const char* what;
    LoupeZoom zoom;
    LoupeSize image;
    LoupePlacement expected;
};

TEST(LoupeGeometry, PlacementFittedAndOneToOne) {
    // Fitted sizes round to the nearest pixel and the spare space is halved downwards: 6000 x 4000
    // at 1/6 is 667 high, and (800 - 667) / 2 gives a top of 66. At 1:1 the left edge stays
    // between view width - picture width and 0, so an anchor asking for 500 - 6000 = -5500 ends at
    // -5000. A side shorter than the view ignores the anchor: (1000 - 600) / 2 = 200.
    const PlacementCase cases[] = {
        {"landscape fitted: bars above and below",
         fitted,
         {6000, 4000},
         {0, 66, 1000, 667, 1.0 / 6}},
        {"portrait fitted: bars left and right",
         fitted,
         {4000, 6000},
         {233, 0, 533, 800, 800.0 / 6000}},
        {"small picture is never enlarged", fitted, {300, 200}, {350, 300, 300, 200, 1.0}},
        {"1:1 centred",
         oneToOne(0.5, 0.5, 500, 400),
         {6000, 4000},
         {-2500, -1600, 6000, 4000, 1.0}},
        {"1:1 top-left edge clamps",
         oneToOne(0, 0, 500, 400),
         {6000, 4000},
         {0, 0, 6000, 4000, 1.0}},
        {"1:1 bottom-right edge clamps",
         oneToOne(1, 1, 500, 400),
         {6000, 4000},
         {-5000, -3200, 6000, 4000, 1.0}},
        {"1:1 narrower than the view is centred",
         oneToOne(0.9, 0.5, 10, 400),
         {600, 4000},
         {200, -1600, 600, 4000, 1.0}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        const LoupePlacement p = loupePlacement(c.zoom, view, c.image);
        EXPECT_EQ(p.left, c.expected.left);
        EXPECT_EQ(p.top, c.expected.top);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
        // The scale is a quotient such as 1/6, so a few units of rounding in the last place are
        // allowed; the edges are whole pixels and must match exactly.
        EXPECT_DOUBLE_EQ(p.scale, c.expected.scale);
    }
    // Nothing to place: no division by a zero size.
    EXPECT_EQ(loupePlacement(fitted, view, {0, 0}), LoupePlacement{});
    // An empty view gives the same default placement as an empty picture, even at 1:1, where no
    // fitting scale is needed.
    EXPECT_EQ(loupePlacement(oneToOne(0.5, 0.5, 0, 0), {0, 0}, {100, 100}), LoupePlacement{});
}

struct PixelCase {
    const char* what;
    LoupeZoom zoom;
    LoupeSize image;
    int32_t x, y;
    LoupePixel expected;
};

TEST(LoupeGeometry, ImagePixelUnderDevicePixel) {
    // The centre of the device pixel is what gets mapped: at half scale pixel 0 gives 0.5 / 0.5 =
    // 1 and pixel 999 gives 999.5 / 0.5 = 1999. The 2000 x 1000 picture is 500 high in the view
    // and starts at row 150, so rows 0 and 799 lie outside it and take the nearest picture row.
    const PixelCase cases[] = {
        {"half scale, first device pixel", fitted, {2000, 1600}, 0, 0, {1, 1}},
        {"half scale, last device pixel", fitted, {2000, 1600}, 999, 799, {1999, 1599}},
        {"half scale, middle", fitted, {2000, 1600}, 500, 400, {1001, 801}},
        {"letterbox above clamps to the top row", fitted, {2000, 1000}, 10, 0, {21, 0}},
        {"letterbox below clamps to the bottom row", fitted, {2000, 1000}, 10, 799, {21, 999}},
        {"1:1 one pixel per device pixel",
         oneToOne(0.5, 0.5, 500, 400),
         {6000, 4000},
         0,
         0,
         {2500, 1600}},
        {"1:1 next device pixel is the next image pixel",
         oneToOne(0.5, 0.5, 500, 400),
         {6000, 4000},
         1,
         1,
         {2501, 1601}},
        {"1:1 beside a narrow picture clamps",
         oneToOne(0.5, 0.5, 500, 400),
         {600, 4000},
         5,
         400,
         {0, 2000}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(imagePixelAt(loupePlacement(c.zoom, view, c.image), c.image, c.x, c.y),
                  c.expected);
    }
}

struct ClickCase {
    LoupeSize image;
    int32_t x, y;
    bool clamped;  // the picture's edge is reached: the pixel cannot stay under the mouse
};

// Compares the pixel under the mouse before and after the zoom. For x = 250 in the 6000 wide
// picture the fitted view shows column 250.5 * 6 = 1503, so the 1:1 left edge has to be 250 - 1503
// = -1253, which is within the limits.
TEST(LoupeGeometry, ZoomInKeepsTheClickedPixelUnderTheMouse) {
    const ClickCase cases[] = {
        {{6000, 4000}, 250, 300, false},
        {{6000, 4000}, 999, 400, false},
        {{4000, 6000}, 500, 10, false},
        {{4000, 6000}, 700, 799, false},
        {{1200, 900}, 500, 400, false},
        {{6001, 3999}, 517, 411, false},
        // Near the end of a side that the fitted picture letterboxes, the edge stops it.
        {{6000, 4000}, 500, 70, true},
        {{6000, 4000}, 999, 732, true},
        {{4000, 6000}, 240, 400, true},
        {{4000, 6000}, 240, 10, true},
        {{1200, 900}, 10, 30, true},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.image.width << "x" << c.image.height << " at " << c.x << "," << c.y);
        const LoupePixel before =
            imagePixelAt(loupePlacement(fitted, view, c.image), c.image, c.x, c.y);
        const LoupeZoom zoom = zoomInAt(fitted, view, c.image, c.x, c.y);
        EXPECT_TRUE(zoom.oneToOne);
        const LoupePlacement after = loupePlacement(zoom, view, c.image);
        EXPECT_EQ(after.scale, 1.0);
        // Never background beyond an edge of a picture larger than the view.
        EXPECT_LE(after.left, 0);
        // Holds for the whole table because each picture, down to 1200 x 900, is larger than the
        // view on both sides. A smaller one would be centred with background around it.
        EXPECT_GE(after.left + after.width, view.width);
        EXPECT_LE(after.top, 0);
        EXPECT_GE(after.top + after.height, view.height);
        const LoupePixel under = imagePixelAt(after, c.image, c.x, c.y);
        // A clamped case must show another pixel, which proves that the edge limit really applied.
        // Clicking (500, 70) hits about row 27, which would need a top of 43; the top stops at 0
        // and row 70 appears instead.
        if (c.clamped)
            EXPECT_NE(under, before);
        else
            EXPECT_EQ(under, before);
    }
}

TEST(LoupeGeometry, ClickAtOneToOneTogglesBackToFitAndKeepsThePoint) {
    const LoupeSize image{6000, 4000};
    const LoupeZoom in = toggleZoomAt(fitted, view, image, 250, 300);
    // The second click is far from the first on purpose: if zooming out took its point from the
    // click, relX and relY would change and the last two checks would fail.
    const LoupeZoom out = toggleZoomAt(in, view, image, 900, 10);
    EXPECT_FALSE(out.oneToOne);
    EXPECT_EQ(loupePlacement(out, view, image), loupePlacement(fitted, view, image));
    EXPECT_EQ(out.relX, in.relX);
    EXPECT_EQ(out.relY, in.relY);
}

TEST(LoupeGeometry, PanningMovesOneToOneAndStopsAtTheEdgesWithoutOvershoot) {
    const LoupeSize image{6000, 4000};
    const LoupeZoom centre = oneToOne(0.5, 0.5, 500, 400);
    // Offsets are device pixels added to the picture's position: -2500 + 100 = -2400 and -1600 -
    // 50 = -1650.
    LoupeZoom z = panned(centre, view, image, 100, -50);
    EXPECT_EQ(loupePlacement(z, view, image).left, -2400);
    EXPECT_EQ(loupePlacement(z, view, image).top, -1650);
    // Far past the top-left corner: clamped; the way back starts at the edge, not at the overshoot.
    z = panned(z, view, image, 100000, 100000);
    EXPECT_EQ(loupePlacement(z, view, image).left, 0);
    EXPECT_EQ(loupePlacement(z, view, image).top, 0);
    // Had the extra distance been remembered, this small step back would leave the picture at 0,
    // 0.
    z = panned(z, view, image, -10, -20);
    EXPECT_EQ(loupePlacement(z, view, image).left, -10);
    EXPECT_EQ(loupePlacement(z, view, image).top, -20);
    // Fitted pictures do not pan.
    EXPECT_EQ(panned(fitted, view, image, 30, 30), fitted);
}

struct NextImageCase {
    LoupeSize image;
    LoupePixel expected;  // under the anchor point (300, 500)
};

TEST(LoupeGeometry, NextPictureShowsTheSameRelativePointAcrossSizesAndOrientations) {
    // The eye at a quarter of the width and three quarters of the height, held at the top-left
    // corner of device pixel (300, 500).
    const LoupeZoom zoom = oneToOne(0.25, 0.75, 300, 500);
    // The anchor fractions are applied to each size anew: 0.25 * 6000 = 1500 and 0.75 * 4000 =
    // 3000. None of these placements reaches an edge, so clamping does not disturb the expected
    // pixel.
    const NextImageCase cases[] = {
        {{6000, 4000}, {1500, 3000}},
        {{4000, 6000}, {1000, 4500}},  // the same burst shot upright
        {{3000, 2000}, {750, 1500}},   // a smaller frame
        {{6001, 4001}, {1500, 3001}},  // the nearest pixel to 1500.25, 3000.75
    };
    for (const NextImageCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width << "x" << c.image.height);
        EXPECT_EQ(imagePixelAt(loupePlacement(zoom, view, c.image), c.image, 300, 500), c.expected);
    }
}

TEST(LoupeGeometry, VisibleWindowWithMarginClippedToThePicture) {
    // Centred, the view shows columns 2500 to 3499 and rows 1600 to 2399; 100 more on each side
    // gives 2400, 1500 and 1200 x 1000.
    const LoupeSize image{6000, 4000};
    EXPECT_EQ(
        visibleWindow(loupePlacement(oneToOne(0.5, 0.5, 500, 400), view, image), view, image, 100),
        (LoupeRect{2400, 1500, 1200, 1000}));
    // At the corner the margin exists only to the right and below, so the window is 1000 + 100 by
    // 800 + 100.
    EXPECT_EQ(visibleWindow(loupePlacement(oneToOne(0, 0, 0, 0), view, image), view, image, 100),
              (LoupeRect{0, 0, 1100, 900}));
    EXPECT_EQ(visibleWindow(loupePlacement(oneToOne(1, 1, 0, 0), view, image), view, image, 100),
              (LoupeRect{4900, 3100, 1100, 900}));
    // Both sides fit in the view, so the margin lies wholly outside the picture and the window is
    // the picture itself.
    const LoupeSize small{600, 400};
    EXPECT_EQ(
        visibleWindow(loupePlacement(oneToOne(0.5, 0.5, 0, 0), view, small), view, small, 100),
        (LoupeRect{0, 0, 600, 400}));
    EXPECT_EQ(visibleWindow(loupePlacement(fitted, view, image), view, image, 100),
              (LoupeRect{0, 0, 6000, 4000}));
}

TEST(LoupeGeometry, CompareCellsAndHits) {
    // The gap of 4 comes off first, and an odd pixel goes to the last column: 1001 - 4 = 997
    // splits into 498 and 499.
    EXPECT_EQ(compareCells(2, {1001, 800}, 4),
              (std::vector<LoupeRect>{{0, 0, 498, 800}, {502, 0, 499, 800}}));
    const std::vector<LoupeRect> four = compareCells(4, view, 4);
    EXPECT_EQ(four,
              (std::vector<LoupeRect>{
                  {0, 0, 498, 398}, {502, 0, 498, 398}, {0, 402, 498, 398}, {502, 402, 498, 398}}));
    // Three cells keep the grid of four and leave the last quarter empty, so the others keep their
    // place and size.
    const std::vector<LoupeRect> three = compareCells(3, view, 4);
    EXPECT_EQ(three, std::vector<LoupeRect>(four.begin(), four.begin() + 3));
    // The expected values are indices into the cell list, with -1 where no cell is hit.
    struct Hit {
        int32_t x, y, inFour, inThree;
    };
    // Columns 498 to 501 and rows 398 to 401 are the gap, and x = 1000 is one past the right edge.
    // (600, 500) is in the fourth quarter, a hit only when there are four cells.
    const Hit hits[] = {
        {10, 10, 0, 0},    {499, 10, -1, -1}, {502, 10, 1, 1},    {10, 500, 2, 2},
        {600, 500, 3, -1}, {997, 799, 3, -1}, {1000, 10, -1, -1}, {10, 399, -1, -1},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(testing::Message() << h.x << "," << h.y);
        EXPECT_EQ(compareCellAt(four, h.x, h.y), h.inFour);
        EXPECT_EQ(compareCellAt(three, h.x, h.y), h.inThree);
    }
}

}  // namespace

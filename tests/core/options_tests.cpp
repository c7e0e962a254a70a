/*
 * Checks that option changes survive reopening the settings store and reach the thumbnail loader
 * when they should. Both option tests go through setOption, which takes the culling state and the
 * store together; readOptions then fills a new state from the store. The effect it returns tells
 * the caller whether to reload, relayout or repaint. A last test covers the target and web site
 * strings, which are read from the store without a culling state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "culling/options.h"
#include "fixtures/image_files.h"

using namespace vistrel;

namespace {

// Kept by hand: an option left out of this list would not be checked for moving along with
// another.
constexpr Option allOptions[] = {Option::Columns,      Option::ViewMode,     Option::PixelZoom,
                                 Option::CornerOffset, Option::MoveSidecars, Option::AutoRotate,
                                 Option::ImageOrder,   Option::SidecarNaming};

class OptionsTest : public ::testing::Test {
protected:
    // Must stay above path, whose initializer calls dir.file: members are initialized in
    // declaration order.
    fixtures::TempDir dir{"vistrel-options"};
    std::string path = dir.file("Vistrel.reg");
};

// Each option is stored under a key of its own: a changed value comes back at the next start, and
// no other option moves with it.
TEST_F(OptionsTest, EachOptionComesBackAloneAfterARestart) {
    struct Case {
        Option option;
        int32_t value;
    };
    // Each value has to differ from the option's default, or the case would pass even if nothing
    // had been stored.
    const Case cases[] = {{Option::Columns, 4},      {Option::ViewMode, 1},
                          {Option::PixelZoom, 3},    {Option::CornerOffset, 9},
                          {Option::MoveSidecars, 1}, {Option::AutoRotate, 0},
                          {Option::ImageOrder, 1},   {Option::SidecarNaming, 1}};
    const CullingState defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.option));
        {
            // The inner block ends this store's lifetime before the same path is opened again,
            // which stands in for a restart.
            const auto store = openSettings(path);
            CullingState state;
            readOptions(state, *store);
            // Also proves that the previous case put its option back, since all cases share one
            // settings path.
            for (Option option : allOptions)
                EXPECT_EQ(optionValue(state, option), optionValue(defaults, option));
            setOption(state, *store, c.option, c.value);
        }
        const auto reopened = openSettings(path);
        // A new state, so a changed value can only have come from the store.
        CullingState state;
        readOptions(state, *reopened);
        for (Option option : allOptions)
            EXPECT_EQ(optionValue(state, option),
                      option == c.option ? c.value : optionValue(defaults, option));
        // Back to the default for the next case.
        setOption(state, *reopened, c.option, optionValue(defaults, c.option));
    }
}

// The loader hears of an option from the culling state alone; a change of the tile size waits for
// the grid's relayout, which sends the request itself.
TEST_F(OptionsTest, AChangeReachesTheLoaderOnItsOneRoad) {
    const auto store = openSettings(path);
    CullingState state;
    state.tileWidth = 120;
    state.tileHeight = 90;
    state.loader = std::make_unique<ThumbLoader>(std::vector<ThumbItem>{});
    // Gives the loader a starting request, so that the differences below come from setOption
    // alone.
    state.loader->setTileRequest(cellRequest(state));

    EXPECT_EQ(setOption(state, *store, Option::ViewMode, int32_t(ViewMode::CenterCorners)),
              OptionEffect::Reload);
    EXPECT_EQ(state.loader->tileRequest().viewMode, ViewMode::CenterCorners);
    EXPECT_EQ(setOption(state, *store, Option::CornerOffset, 7), OptionEffect::Reload);
    EXPECT_EQ(state.loader->tileRequest().cornerOffset, 7);
    EXPECT_EQ(setOption(state, *store, Option::AutoRotate, 0), OptionEffect::Reload);
    EXPECT_FALSE(state.loader->tileRequest().autoRotate);

    // Taken after the three reloading changes, so the comparison below covers the whole request
    // and not just single fields.
    const TileRequest before = state.loader->tileRequest();
    EXPECT_EQ(setOption(state, *store, Option::Columns, 3), OptionEffect::Relayout);
    EXPECT_EQ(setOption(state, *store, Option::PixelZoom, 4), OptionEffect::Relayout);
    EXPECT_EQ(setOption(state, *store, Option::MoveSidecars, 1), OptionEffect::Repaint);
    EXPECT_EQ(state.loader->tileRequest(), before);
    // The state takes the new values at once, even though the loader's request has not moved.
    EXPECT_EQ(state.columns, 3);
    EXPECT_EQ(state.pixelZoom, 4);
    EXPECT_TRUE(state.moveSidecars);
}

TEST_F(OptionsTest, TheTargetIsKeptAndTheWebSiteHasADefault) {
    const auto store = openSettings(path);
    EXPECT_EQ(readTarget(*store), "rejected");
    writeTarget(*store, "culled/2026");
    // Read through a second store while the first is still open, so the write must be visible
    // without closing it.
    EXPECT_EQ(readTarget(*openSettings(path)), "culled/2026");
    EXPECT_EQ(readWebSite(*store), "https://vistrel.app/");
}

}  // namespace

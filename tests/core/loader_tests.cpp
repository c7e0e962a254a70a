#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "collection/thumb_loader.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/loader_views.h"
#include "fixtures/wait_until.h"
#include "pipeline/decode_cancel.h"
#include "platform/memory_budget.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

using namespace std::chrono_literals;
using fixtures::itemNames;

using fixtures::waitUntil;

// Polls the loader as the user-interface thread does until the condition holds.
bool pollUntil(ThumbLoader& loader, const std::function<bool()>& condition) {
    return waitUntil([&] {
        loader.poll();
        return condition();
    });
}

// Stands in for loadTile: records every load and can hold loads back. A tile is a real block of
// the requested size whose first byte is the job's cropStep, so a test can tell results apart.
class FakeLoads {
    template <typename F>
    void change(F f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        changed_.notify_all();
    }
    template <typename F>
    auto read(F f) {
        std::lock_guard lock(mutex_);
        return f();
    }

public:
    std::function<bool(ThumbItem&)> function() {
        return [this](ThumbItem& job) { return load(job); };
    }

    // Loads of held names wait. With everything held, every load waits for a permit of allow().
    void hold(const std::string& name) {
        change([&] { held_.insert(name); });
    }
    void release(const std::string& name) {
        change([&] { held_.erase(name); });
    }
    void holdEverything() {
        change([&] { holdAll_ = true; });
    }
    void allow(int loads) {
        change([&] { permits_ += loads; });
    }
    void releaseEverything() {
        change([&] {
            held_.clear();
            holdAll_ = false;
        });
    }
    void failFor(const std::string& name, bool fail) {
        change([&] {
            if (fail) {
                failing_.insert(name);
            } else {
                failing_.erase(name);
            }
        });
    }
    // While forbidden, a load that starts is counted as a violation.
    void forbid(bool forbidden) {
        change([&] { forbidden_ = forbidden; });
    }

    int started() {
        return read([&] { return static_cast<int>(startedNames_.size()); });
    }
    int running() {
        return read([&] { return running_; });
    }
    int mostAtOnce() {
        return read([&] { return mostAtOnce_; });
    }
    int violations() {
        return read([&] { return violations_; });
    }
    std::vector<std::string> startedNames() {
        return read([&] { return startedNames_; });
    }
    std::vector<int> niceValues() {
        return read([&] { return niceValues_; });
    }

private:
    bool load(ThumbItem& job) {
        {
            std::unique_lock lock(mutex_);
            startedNames_.push_back(job.name);
            niceValues_.push_back(getpriority(PRIO_PROCESS, gettid()));
            if (forbidden_) ++violations_;
            ++running_;
            mostAtOnce_ = std::max(mostAtOnce_, running_);
            changed_.wait(lock,
                          [&] { return (!holdAll_ || permits_ > 0) && !held_.count(job.name); });
            if (holdAll_) --permits_;
        }
        const bool fails = read([&] { return failing_.count(job.name) > 0; });
        if (fails) {
            job.errorText = "cannot load " + job.name;
        } else {
            const size_t bytes =
                std::max<size_t>(size_t(job.request.tileWidth) * job.request.tileHeight * 4, 1);
            job.tile.reset(static_cast<uint8_t*>(std::malloc(bytes)));
            std::memset(job.tile.get(), 0, bytes);
            job.tile[0] = static_cast<uint8_t>(job.request.cropStep);
            job.shownMode = job.request.viewMode;
        }
        change([&] { --running_; });
        return !fails;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
    std::set<std::string> failing_;
    bool holdAll_ = false;
    int permits_ = 0;
    bool forbidden_ = false;
    int running_ = 0;
    int mostAtOnce_ = 0;
    int violations_ = 0;
    std::vector<std::string> startedNames_;
    std::vector<int> niceValues_;
};

// A folder of empty files "a.jpg", "b.jpg", ... for loaders whose loads are faked.
struct ImageFolder {
    explicit ImageFolder(int count) {
        for (int i = 0; i < count; ++i) fixtures::writeFile(dir.file(nameAt(i)), {});
    }
    static std::string nameAt(int i) { return std::string(1, char('a' + i)) + ".jpg"; }
    fixtures::TempDir dir;
};

LoaderOptions fakeOptions(FakeLoads& fake, int32_t workerCount) {
    LoaderOptions options;
    options.workerCount = workerCount;
    options.load = fake.function();
    return options;
}

// A loader with faked loads for one test. At the end, also after a failed assertion, every held
// load is let go so that destroying the loader cannot wait for it.
struct LoaderUnderTest {
    LoaderUnderTest(const std::string& folder, FakeLoads& fake, LoaderOptions options)
        : fake(fake), loader(fixtures::openLoader(folder, options)) {}
    LoaderUnderTest(const std::string& folder, FakeLoads& fake, int32_t workerCount)
        : LoaderUnderTest(folder, fake, fakeOptions(fake, workerCount)) {}
    ~LoaderUnderTest() {
        fake.releaseEverything();
        loader.reset();
    }
    ThumbLoader& operator*() { return *loader; }
    ThumbLoader* operator->() { return loader.get(); }
    FakeLoads& fake;
    std::unique_ptr<ThumbLoader> loader;
};

bool everyItemHasATile(const ThumbLoader& loader) {
    for (int32_t i = 0; i < loader.itemCount(); ++i) {
        if (!loader.item(i).tile) return false;
    }
    return true;
}

// The first letters of the names, in the order given: "abc" for a.jpg, b.jpg, c.jpg.
std::string letters(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name.front();
    return text;
}

// The items that hold a tile now, as letters in list order.
std::string withTiles(const ThumbLoader& loader) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < loader.itemCount(); ++i) {
        if (loader.item(i).tile) names.push_back(loader.item(i).name);
    }
    return letters(names);
}

VisibleItems rows(int32_t first, int32_t last, int32_t columns, int32_t direction) {
    return VisibleItems{first, last, columns, direction};
}

TEST(Loader, WithAnEmptyFolderNothingCounts) {
    fixtures::TempDir empty;
    fixtures::writeFile(empty.file("notes.txt"), {});
    for (const std::string& folder : {empty.path(), empty.file("missing")}) {
        auto loader = fixtures::openLoader(folder);
        EXPECT_EQ(loader->itemCount(), 0);
        loader->setTileRequest(fixtures::tileCell(100, 80, FullThumbnail, 1, 0));
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(loader->poll());
        EXPECT_EQ(loader->loadedCount(), 0);
        loader.reset();
    }
}

TEST(Loader, LoadsTheFolderThroughTheImagePipelineAndShowsFailures) {
    fixtures::TempDir folder;
    const fixtures::Rgba red = fixtures::solid(32, 24, 255, 0, 0);
    fixtures::writeFile(folder.file("a.png"), fixtures::encodePng(red));
    fixtures::writeFile(folder.file("b.jpg"), fixtures::encodeJpeg(red));
    fixtures::writeFile(folder.file("b.xmp"), {});
    fixtures::writeFile(folder.file("c.png"), {});  // no image in it
    fixtures::writeFile(folder.file("d.tif"), fixtures::encodeTiff(red));

    auto loader = fixtures::openLoader(folder.path());
    ASSERT_EQ(itemNames(*loader), (std::vector<std::string>{"a.png", "b.jpg", "c.png", "d.tif"}));
    EXPECT_EQ(loader->item(1).sidecars, std::vector<std::string>{folder.file("b.xmp")});
    EXPECT_EQ(loader->tileRequest().tileWidth, 0);

    loader->setTileRequest(fixtures::tileCell(16, 12, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] { return !loader->item(2).errorText.empty(); }) &&
                pollUntil(*loader, [&] { return loader->loadedCount() == 3; }));

    for (int32_t i : {0, 1, 3}) {
        const ThumbItem& loaded = loader->item(i);
        ASSERT_NE(loaded.tile, nullptr) << loaded.name;
        EXPECT_EQ(loaded.request.tileWidth, 16);
        EXPECT_EQ(loaded.request.tileHeight, 12);
        EXPECT_TRUE(loaded.errorText.empty());
        // The middle pixel is red in the tile's byte order B, G, R, A (JPEG within a few steps).
        const uint8_t* pixel = loaded.tile.get() + (6 * 16 + 8) * 4;
        EXPECT_LE(pixel[0], 8) << loaded.name;
        EXPECT_LE(pixel[1], 8) << loaded.name;
        EXPECT_GE(pixel[2], 247) << loaded.name;
    }
    EXPECT_EQ(loader->item(2).tile, nullptr);
    EXPECT_EQ(loader->loadedCount(), 3);
    loader.reset();
}

TEST(Loader, ASuccessfulLoadClearsAnEarlierFailure) {
    ImageFolder folder(2);
    FakeLoads fake;
    fake.failFor("a.jpg", true);
    LoaderUnderTest loader(folder.dir.path(), fake, 2);

    loader->setTileRequest(fixtures::tileCell(20, 10, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] {
        return !loader->item(0).errorText.empty() && loader.loader->loadedCount() == 1;
    }));
    EXPECT_EQ(loader->item(0).errorText, "cannot load a.jpg");
    EXPECT_EQ(loader->item(0).tile, nullptr);

    fake.failFor("a.jpg", false);
    loader->setTileRequest(fixtures::tileCell(20, 10, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 2; }));
    EXPECT_TRUE(loader->item(0).errorText.empty());
}

struct ParamsCase {
    const char* label;
    ViewMode viewMode;
    int32_t pixelZoom;
    int32_t expectedWidth;
    int32_t expectedHeight;
};

void PrintTo(const ParamsCase& c, std::ostream* os) {
    *os << c.label;
}

class TileSize : public testing::TestWithParam<ParamsCase> {};

TEST_P(TileSize, CropModesMakeTilesThePixelZoomTimesSmaller) {
    const ParamsCase& c = GetParam();
    ImageFolder folder(2);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 2);

    loader->setTileRequest(fixtures::tileCell(500, 375, c.viewMode, c.pixelZoom, 3));

    const TileRequest params = loader->tileRequest();
    EXPECT_EQ(params.tileWidth, c.expectedWidth);
    EXPECT_EQ(params.tileHeight, c.expectedHeight);
    EXPECT_EQ(params.viewMode, c.viewMode);
    // The zoom is part of what a tile is made with only where it enlarges the tile.
    EXPECT_EQ(params.pixelZoom, isOneToOne(c.viewMode) ? c.pixelZoom : 1);
    EXPECT_EQ(params.cornerOffset, 3);
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 2; }));
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(loader->item(i).request.tileWidth, c.expectedWidth);
        EXPECT_EQ(loader->item(i).request.tileHeight, c.expectedHeight);
        EXPECT_EQ(loader->item(i).request.viewMode, c.viewMode);
        EXPECT_EQ(loader->item(i).request.cornerOffset, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TileSize,
    testing::Values(ParamsCase{"center_crop_zoom_2", CenterCrop, 2, 250, 187},
                    ParamsCase{"center_corners_zoom_3", CenterCorners, 3, 166, 125},
                    ParamsCase{"center_crop_zoom_1", CenterCrop, 1, 500, 375},
                    ParamsCase{"full_thumbnail_zoom_2", FullThumbnail, 2, 500, 375},
                    ParamsCase{"fit_window_zoom_4", FitWindow, 4, 500, 375}),
    [](const testing::TestParamInfo<ParamsCase>& info) { return std::string(info.param.label); });

TileRequest cell(int32_t width, int32_t height, ViewMode mode, int32_t zoom, int32_t offset,
                 bool autoRotate = true) {
    TileRequest request = fixtures::tileCell(width, height, mode, zoom, offset);
    request.autoRotate = autoRotate;
    return request;
}

struct GenerationCase {
    const char* label;
    TileRequest before;
    TileRequest after;
    bool runningResultInstalled;
};

void PrintTo(const GenerationCase& c, std::ostream* os) {
    *os << c.label;
}

class NewGeneration : public testing::TestWithParam<GenerationCase> {};

TEST_P(NewGeneration, InstallsOnlyResultsMadeWithTheCurrentParameters) {
    const GenerationCase& c = GetParam();
    ImageFolder folder(1);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);
    const auto set = [&](const TileRequest& p) {
        if (p.autoRotate != loader->tileRequest().autoRotate) loader->setAutoRotate(p.autoRotate);
        loader->setTileRequest(
            fixtures::tileCell(p.tileWidth, p.tileHeight, p.viewMode, p.pixelZoom, p.cornerOffset));
    };

    fake.holdEverything();
    set(c.before);
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
    set(c.after);
    const TileRequest current = loader->tileRequest();
    EXPECT_EQ(current.autoRotate, c.after.autoRotate) << "kept by setTileParams";
    fake.allow(1);
    // The one worker hands its result over before it starts the next load, which is held.
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));

    EXPECT_EQ(loader->poll(), c.runningResultInstalled);
    EXPECT_EQ(loader.loader->loadedCount(), c.runningResultInstalled ? 1 : 0);

    fake.releaseEverything();
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 1; }));
    EXPECT_EQ(loader->item(0).request.tileWidth, current.tileWidth);
    EXPECT_EQ(loader->item(0).request.tileHeight, current.tileHeight);
    EXPECT_EQ(loader->item(0).request.viewMode, current.viewMode);
    EXPECT_EQ(loader->item(0).request.cornerOffset, current.cornerOffset);
    EXPECT_EQ(loader->item(0).request.autoRotate, current.autoRotate);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, NewGeneration,
    testing::Values(GenerationCase{"same_values", cell(40, 30, FullThumbnail, 1, 0),
                                   cell(40, 30, FullThumbnail, 1, 0), true},
                    GenerationCase{"width", cell(40, 30, FullThumbnail, 1, 0),
                                   cell(41, 30, FullThumbnail, 1, 0), false},
                    GenerationCase{"height", cell(40, 30, FullThumbnail, 1, 0),
                                   cell(40, 31, FullThumbnail, 1, 0), false},
                    GenerationCase{"view_mode", cell(40, 30, FullThumbnail, 1, 0),
                                   cell(40, 30, FitWindow, 1, 0), false},
                    GenerationCase{"corner_offset", cell(40, 30, CenterCorners, 1, 0),
                                   cell(40, 30, CenterCorners, 1, 5), false},
                    GenerationCase{"zoom_without_effect_on_size", cell(40, 30, FitWindow, 1, 0),
                                   cell(40, 30, FitWindow, 3, 0), true},
                    GenerationCase{"zoom_of_a_crop_mode", cell(40, 30, CenterCrop, 1, 0),
                                   cell(40, 30, CenterCrop, 2, 0), false},
                    GenerationCase{"auto_rotate_off", cell(40, 30, FullThumbnail, 1, 0, true),
                                   cell(40, 30, FullThumbnail, 1, 0, false), false}),
    [](const testing::TestParamInfo<GenerationCase>& info) {
        return std::string(info.param.label);
    });

// A load that was running when the user stepped the crop must not put the old crop back.
TEST(Loader, AResultMadeBeforeACropStepNeverReplacesTheSteppedTile) {
    ImageFolder folder(1);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);

    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
    loader->stepCrop(0);
    EXPECT_EQ(loader->item(0).request.cropStep, 1);
    // The one decode slot makes the crop request wait for the worker's load, so the worker's
    // result (cropStep 0) is handed over first and the request's (cropStep 1) last.
    fake.allow(2);
    ASSERT_TRUE(waitUntil([&] { return loader->waitingResults() == 2; }));

    EXPECT_TRUE(loader->poll());
    EXPECT_EQ(loader->item(0).request.cropStep, 1);
    ASSERT_NE(loader->item(0).tile, nullptr);
    EXPECT_EQ(loader->item(0).tile[0], 1);
    EXPECT_EQ(loader.loader->loadedCount(), 1);
}

LoaderOptions withFailingStarts(LoaderOptions options, std::set<int> failing) {
    auto calls = std::make_shared<int>(0);
    options.startThread = [calls, failing](std::function<void()> body) {
        if (failing.count((*calls)++)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    return options;
}

TEST(Loader, CropRequestsAreServedAheadOfTheWorkersFirstInFirstOut) {
    ImageFolder folder(6);
    FakeLoads fake;
    // Two decode slots but one worker: the worker stays held on the first item while the crop
    // request thread has a slot of its own.
    LoaderUnderTest loader(folder.dir.path(), fake, withFailingStarts(fakeOptions(fake, 2), {1}));

    fake.hold("a.jpg");
    fake.hold("f.jpg");
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
    loader->stepCrop(5);
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));
    loader->stepCrop(3);
    loader->stepCrop(1);
    fake.release("f.jpg");
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 3; }));
    EXPECT_EQ(fake.startedNames(), (std::vector<std::string>{"a.jpg", "f.jpg", "d.jpg", "b.jpg"}));
    for (int32_t index : {1, 3, 5}) {
        ASSERT_NE(loader->item(index).tile, nullptr);
        EXPECT_EQ(loader->item(index).tile[0], 1);
    }

    fake.releaseEverything();
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 6; }));
}

TEST(Loader, PauseReturnsAtOnceAndOnlyStopsNewLoads) {
    ImageFolder folder(6);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 2);

    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));

    // Returns while a.jpg and b.jpg are still loading, so the move's dialog shows at once.
    loader->setPaused(true);
    EXPECT_EQ(fake.running(), 2);
    fake.forbid(true);
    // The move removes b.jpg while it loads; crop steps queue meanwhile.
    loader->removeItem(1);
    loader->stepCrop(0);
    fake.allow(2);
    ASSERT_TRUE(waitUntil([&] { return loader->waitingResults() == 2; }));
    // b.jpg's result finds no item; a.jpg's was made for the crop step before the click.
    EXPECT_FALSE(loader->poll());
    EXPECT_EQ(itemNames(*loader),
              (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}));
    EXPECT_EQ(loader.loader->loadedCount(), 0);
    EXPECT_EQ(loader.loader->tileCount(), 0);
    EXPECT_EQ(fake.violations(), 0);

    fake.forbid(false);
    fake.releaseEverything();
    loader->setPaused(false);
    ASSERT_TRUE(pollUntil(*loader, [&] {
        return loader.loader->loadedCount() == 5 && loader->item(0).tile[0] == 1;
    }));
}

struct RemovalCase {
    const char* label;
    std::vector<int32_t> removals;  // indices, in order, while b.jpg is loading
    std::vector<std::string> remaining;
};

void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.label;
}

class RemovalWhileLoading : public testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalWhileLoading, EveryRemainingItemLoadsInThisGeneration) {
    const RemovalCase& c = GetParam();
    ImageFolder folder(5);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);

    fake.hold("b.jpg");
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));  // a.jpg done, b.jpg loading
    for (int32_t index : c.removals) loader->removeItem(index);
    fake.releaseEverything();

    const int32_t expected = static_cast<int32_t>(c.remaining.size());
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == expected; }));
    EXPECT_EQ(itemNames(*loader), c.remaining);
    EXPECT_TRUE(everyItemHasATile(*loader));
    EXPECT_FALSE(loader->poll());  // results of removed images were dropped, not installed
    EXPECT_EQ(loader.loader->loadedCount(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Indices, RemovalWhileLoading,
    testing::Values(RemovalCase{"behind_the_walk", {0}, {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
                    RemovalCase{"the_item_loading", {1}, {"a.jpg", "c.jpg", "d.jpg", "e.jpg"}},
                    RemovalCase{"both_behind", {0, 0}, {"c.jpg", "d.jpg", "e.jpg"}},
                    RemovalCase{"ahead_of_the_walk", {3}, {"a.jpg", "b.jpg", "c.jpg", "e.jpg"}},
                    RemovalCase{"last", {4}, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}}),
    [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.label); });

TEST(Loader, DestroyWaitsForRunningLoadsAndDropsTheirResults) {
    ImageFolder folder(4);
    FakeLoads fake;
    auto loader = fixtures::openLoader(folder.dir.path(), fakeOptions(fake, 2));
    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));
    loader->stepCrop(3);

    std::atomic<bool> destroyed = false;
    std::thread userInterface([&] {
        loader.reset();
        destroyed = true;
    });
    EXPECT_FALSE(destroyed);  // two loads are still running
    fake.releaseEverything();
    const bool ended = waitUntil([&] { return destroyed.load(); });
    ended ? userInterface.join() : userInterface.detach();
    ASSERT_TRUE(ended);
    EXPECT_EQ(fake.running(), 0);
}

// A file that costs seconds to fail (hundreds of empty scans over as large a frame as the budget
// lets a decode hold) does not hold up the loader's destruction: its decode gives up.
TEST(Loader, DestroyAbandonsARunningDecode) {
    fixtures::TempDir folder;
    const int side = std::min<int>(16384, int(std::sqrt(double(pixelBudget()) / 8)) / 8 * 8);
    fixtures::writeFile(folder.file("hostile.jpg"), fixtures::emptyScansJpeg(side, 499));
    std::atomic<bool> started = false, destroying = false;
    std::mutex lock;
    std::string outcome;
    LoaderOptions options;
    options.workerCount = 1;
    options.load = [&](ThumbItem& item) {
        started = true;
        // The decode starts as the loader is destroyed, so it is running when the stop comes.
        waitUntil([&] { return destroying.load(); });
        const bool loaded = loadTile(item);
        std::lock_guard guard(lock);
        outcome = item.errorText;
        return loaded;
    };
    auto loader = fixtures::openLoader(folder.path(), options);
    loader->setTileRequest(fixtures::tileCell(48, 36, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    std::atomic<bool> destroyed = false;
    std::thread userInterface([&] {
        destroying = true;
        loader.reset();
        destroyed = true;
    });
    const bool ended = waitUntil([&] { return destroyed.load(); });
    ended ? userInterface.join() : userInterface.detach();
    ASSERT_TRUE(ended);
    std::lock_guard guard(lock);
    EXPECT_EQ(outcome, decodeCancelledText);
}

TEST(Loader, APausedLoaderCanBeDestroyed) {
    ImageFolder folder(3);
    FakeLoads fake;
    auto loader = fixtures::openLoader(folder.dir.path(), fakeOptions(fake, 2));
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    loader->setPaused(true);
    loader->stepCrop(1);
    loader.reset();
    EXPECT_EQ(fake.running(), 0);
}

class DecodeSlots : public testing::TestWithParam<int32_t> {};

TEST_P(DecodeSlots, BoundLoadsOfWorkersAndCropRequestsTogether) {
    const int32_t workers = GetParam();
    ImageFolder folder(8);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, workers);

    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    loader->stepCrop(7);
    loader->stepCrop(6);
    ASSERT_TRUE(waitUntil([&] { return fake.started() == workers; }));
    fake.releaseEverything();
    ASSERT_TRUE(pollUntil(*loader, [&] {
        return loader.loader->loadedCount() == 8 && loader->item(7).tile[0] == 1 &&
               loader->item(6).tile[0] == 1;
    }));
    EXPECT_LE(fake.mostAtOnce(), workers);
}

INSTANTIATE_TEST_SUITE_P(Processors, DecodeSlots, testing::Values(1, 2, 3));

struct StartFailureCase {
    const char* label;
    std::set<int> failing;  // start calls that fail: workers 0 and 1, then the crop thread 2
    bool loads;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ThreadStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(ThreadStartFailure, TheThreadsThatStartedCoverTheWork) {
    const StartFailureCase& c = GetParam();
    ImageFolder folder(4);
    FakeLoads fake;
    // Destroying it joins only the threads that started.
    LoaderUnderTest loader(folder.dir.path(), fake,
                           withFailingStarts(fakeOptions(fake, 2), c.failing));
    ASSERT_EQ(loader.loader->itemCount(), 4);

    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    if (c.loads) {
        ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 4; }));
        loader->stepCrop(2);
        EXPECT_TRUE(pollUntil(*loader, [&] { return loader->item(2).tile[0] == 1; }));
    } else {
        loader->stepCrop(2);
        EXPECT_FALSE(loader->poll());
        EXPECT_EQ(fake.started(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ThreadStartFailure,
                         testing::Values(StartFailureCase{"one_worker", {1}, true},
                                         StartFailureCase{"no_worker", {0, 1}, true},
                                         StartFailureCase{"no_crop_thread", {2}, true},
                                         StartFailureCase{"no_thread", {0, 1, 2}, false}),
                         [](const testing::TestParamInfo<StartFailureCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(Loader, WorkersRunBelowNormalPriorityAndCropRequestsAtNormal) {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, gettid());
    ASSERT_EQ(errno, 0);
    if (own > 15) GTEST_SKIP() << "already at nice " << own;
    ImageFolder folder(1);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);

    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 1; }));
    loader->stepCrop(0);
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader->item(0).tile[0] == 1; }));

    const std::vector<int> nice = fake.niceValues();
    ASSERT_EQ(nice.size(), 2u);
    EXPECT_GT(nice[0], own);  // the worker's load
    EXPECT_EQ(nice[1], own);  // the crop request's
}

struct OrderCase {
    const char* label;
    std::optional<VisibleItems> visible;  // none: the grid never said
    std::string order;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.label;
}

class LoadOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(LoadOrder, VisibleRowsFirstThenTheScrollDirectionThenTheRestNearestFirst) {
    const OrderCase& c = GetParam();
    ImageFolder folder(20);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);

    if (c.visible) loader->setVisibleItems(*c.visible);
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 20; }));
    EXPECT_EQ(letters(fake.startedNames()), c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Views, LoadOrder,
    testing::Values(OrderCase{"never_told", std::nullopt, "abcdefghijklmnopqrst"},
                    OrderCase{"middle_down", rows(8, 11, 2, 1), "ijklmnopqrsthgfedcba"},
                    OrderCase{"middle_up", rows(8, 11, 2, -1), "ijklhgfedcbamnopqrst"},
                    OrderCase{"last_page", rows(16, 19, 2, 1), "qrstponmlkjihgfedcba"},
                    // A view past the end of the list (the grid's last row is partly empty).
                    OrderCase{"past_the_end", rows(18, 21, 2, 1), "strqponmlkjihgfedcba"}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.label); });

TEST(Loader, AViewChangeTakesEffectAtTheNextLoadAndKeepsTheTiles) {
    ImageFolder folder(20);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);

    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    fake.allow(2);
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 2; }));
    loader->setVisibleItems(rows(16, 19, 2, 1));  // the End key while c.jpg loads
    fake.releaseEverything();
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 20; }));
    // No new generation: a.jpg and b.jpg were not loaded again.
    EXPECT_EQ(letters(fake.startedNames()), "abcqrstponmlkjihgfed");
}

TEST(Loader, ACropRequestTakesTheNextFreeSlotAheadOfTheWorkers) {
    ImageFolder folder(6);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);  // one decode slot

    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 1; }));
    loader->stepCrop(5);
    fake.allow(1);  // a.jpg ends; the slot it frees goes to the request, not to b.jpg
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 2; }));
    EXPECT_EQ(letters(fake.startedNames()), "af");
}

// Side work records how many tile loads had started when it ran.
struct SideTasks {
    std::function<void()> task(std::string name) {
        return [this, name, life = life] {
            std::lock_guard lock(mutex);
            ran.push_back(name + "@" + std::to_string(fake->started()));
        };
    }
    std::vector<std::string> ranNow() {
        std::lock_guard lock(mutex);
        return ran;
    }
    FakeLoads* fake = nullptr;
    std::mutex mutex;
    std::vector<std::string> ran;
    // Held by every task made: expired once the loader let go of them all.
    std::shared_ptr<int> life = std::make_shared<int>(0);
};

struct SideCase {
    const char* label;
    bool aheadOfTiles;
    std::vector<std::string> ran;
};

void PrintTo(const SideCase& c, std::ostream* os) {
    *os << c.label;
}

class SideWorkOrder : public testing::TestWithParam<SideCase> {};

// Four visible items of twenty; the side work is handed over before anything starts.
TEST_P(SideWorkOrder, TheLoupeGoesFirstWhileShownElseAfterTheVisibleTiles) {
    ImageFolder folder(20);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);
    SideTasks side;
    side.fake = &fake;

    loader->setPaused(true);
    loader->setVisibleItems(rows(8, 11, 2, 1));
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    loader->setSideWork({side.task("x"), side.task("y")}, GetParam().aheadOfTiles, nullptr);
    loader->setPaused(false);
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 20; }));
    EXPECT_EQ(side.ranNow(), GetParam().ran);
    EXPECT_EQ(letters(fake.startedNames()), "ijklmnopqrsthgfedcba");
}

INSTANTIATE_TEST_SUITE_P(Shown, SideWorkOrder,
                         testing::Values(SideCase{"loupe", true, {"x@0", "y@0"}},
                                         SideCase{"grid", false, {"x@4", "y@4"}}),
                         [](const testing::TestParamInfo<SideCase>& info) {
                             return std::string(info.param.label);
                         });

class SidePriority : public testing::TestWithParam<bool> {};

// The picture the user waits for runs as a crop request does; the rest as the tiles do.
TEST_P(SidePriority, TheLoupesFirstPictureRunsAtNormalPriorityWhileShown) {
    const bool shown = GetParam();
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, gettid());
    ASSERT_EQ(errno, 0);
    if (own >= 19) GTEST_SKIP() << "no room below this thread's priority";
    ImageFolder folder(1);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 2);
    std::mutex mutex;
    std::vector<int> nice;
    const auto task = [&] {
        std::lock_guard lock(mutex);
        nice.push_back(getpriority(PRIO_PROCESS, gettid()));
    };
    loader->setPaused(true);
    loader->setSideWork({task, task, task}, shown, nullptr);
    loader->setPaused(false);
    ASSERT_TRUE(waitUntil([&] { return loader->waitingSideTasks() == 0 && !loader->busy(); }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(nice.size(), 3u);
    EXPECT_EQ(std::count(nice.begin(), nice.end(), own) > 0, shown);
}

INSTANTIATE_TEST_SUITE_P(Loupe, SidePriority, testing::Bool());

TEST(Loader, TheNewestSideWorkReplacesTheTasksNotStartedAndFreesThem) {
    ImageFolder folder(2);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 1);
    SideTasks side;
    side.fake = &fake;
    std::weak_ptr<int> life = side.life;

    loader->setPaused(true);
    loader->setSideWork({side.task("old1"), side.task("old2")}, true, nullptr);
    loader->setSideWork({side.task("new")}, true, nullptr);
    EXPECT_EQ(loader->waitingSideTasks(), 1);
    side.life.reset();
    loader->setPaused(false);
    ASSERT_TRUE(waitUntil([&] { return life.expired(); }));  // every task ran or was dropped
    EXPECT_EQ(side.ranNow(), std::vector<std::string>{"new@0"});
    EXPECT_EQ(loader->waitingSideTasks(), 0);
}

constexpr int32_t smallTile = 30 * 20 * 4;

// Ten items in one column, room for four tiles, one worker whose loads wait for permits. The view
// is first at a.jpg, then jumps to j.jpg.
class TileBudget : public testing::Test {
protected:
    TileBudget() : loader(folder.dir.path(), fake, budgetOptions()) {}

    LoaderOptions budgetOptions() {
        LoaderOptions options = fakeOptions(fake, 1);
        options.tileBudget = 4 * smallTile;
        return options;
    }

    // Lets one load end and installs its result. The worker hands over and takes its next job
    // under one hold of the lock, so that job was chosen before this poll.
    void loadOne() {
        fake.allow(1);
        ASSERT_TRUE(waitUntil([&] { return loader->waitingResults() == 1; }));
        loader->poll();
    }

    // a-d loaded at the top, then j, i, h, g, f (each freeing the farthest tile) at the end.
    void jumpToTheEnd(std::vector<std::string>* steps = nullptr) {
        fake.holdEverything();
        loader->setVisibleItems(rows(0, 0, 1, 1));
        loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
        for (int i = 0; i < 4; ++i) loadOne();
        if (steps) steps->push_back(withTiles(*loader));
        loader->setVisibleItems(rows(9, 9, 1, 1));
        for (int i = 0; i < 5; ++i) {
            loadOne();
            if (steps) steps->push_back(withTiles(*loader));
        }
    }

    ImageFolder folder{10};
    FakeLoads fake;
    LoaderUnderTest loader;
};

TEST_F(TileBudget, FreesTheFarthestTilesFirstNeverAVisibleOneAndReloadsThemWhenVisible) {
    std::vector<std::string> steps;
    jumpToTheEnd(&steps);
    // f.jpg ends up no nearer than the tiles kept, so it is dropped rather than g.jpg.
    EXPECT_EQ(steps, (std::vector<std::string>{"abcd", "bcdj", "cdij", "dhij", "ghij", "ghij"}));
    EXPECT_EQ(letters(fake.startedNames()), "abcdjihgf");
    EXPECT_EQ(loader.loader->tileCount(), 4);
    // Loaded once each, whether their tile is kept or not.
    EXPECT_EQ(loader.loader->loadedCount(), 9);

    // Back at the top: a.jpg is loaded again first and j.jpg, the farthest, makes room.
    loader->setVisibleItems(rows(0, 0, 1, -1));
    loadOne();
    EXPECT_EQ(withTiles(*loader), "aghi");
    loadOne();
    EXPECT_EQ(withTiles(*loader), "abgh");
    EXPECT_EQ(loader.loader->loadedCount(), 9);
    EXPECT_EQ(letters(fake.startedNames()).substr(0, 11), "abcdjihgfab");
}

TEST_F(TileBudget, NeverBelowThreeScreensOfTiles) {
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    EXPECT_EQ(loader->tileBudget(), uint64_t(4 * smallTile));
    loader->setVisibleItems(rows(2, 4, 1, 1));
    EXPECT_EQ(loader->tileBudget(), uint64_t(9 * smallTile));
    loader->setTileRequest(fixtures::tileCell(60, 20, FullThumbnail, 1, 0));
    EXPECT_EQ(loader->tileBudget(), uint64_t(18 * smallTile));
}

TEST_F(TileBudget, SideWorksBytesCountWithinItAndFreeTheFarthestTiles) {
    fake.holdEverything();
    loader->setVisibleItems(rows(0, 0, 1, 1));
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    for (int i = 0; i < 4; ++i) loadOne();
    ASSERT_EQ(withTiles(*loader), "abcd");

    auto held = std::make_shared<std::atomic<uint64_t>>(2 * smallTile);
    loader->setSideWork({}, true, held);
    EXPECT_EQ(loader->tileBudget(), uint64_t(3 * smallTile));  // three screens of one tile
    EXPECT_EQ(withTiles(*loader), "abc");
    held->store(smallTile / 2);
    loader->setSideWork({}, true, held);
    EXPECT_EQ(loader->tileBudget(), uint64_t(4 * smallTile - smallTile / 2));
    EXPECT_EQ(withTiles(*loader), "abc");
    // Given back, the room takes d.jpg again.
    held->store(0);
    loader->setSideWork({}, false, held);
    loadOne();
    EXPECT_EQ(withTiles(*loader), "abcd");
    EXPECT_EQ(loader->sideBudget(), uint64_t(2 * smallTile));
}

TEST_F(TileBudget, RemovalWorksOnItemsWhoseTileWasFreed) {
    jumpToTheEnd();
    loader->removeItem(0);  // a.jpg: freed
    loader->removeItem(6);  // h.jpg: holds a tile
    EXPECT_EQ(letters(itemNames(*loader)), "bcdefgij");
    EXPECT_EQ(withTiles(*loader), "gij");
    EXPECT_EQ(loader.loader->tileCount(), 3);
    EXPECT_EQ(loader.loader->loadedCount(), 7);

    // The grid shows the list's end again; the room left goes to the nearest freed item, f.
    loader->setVisibleItems(rows(7, 7, 1, 1));
    fake.releaseEverything();
    ASSERT_TRUE(pollUntil(*loader, [&] { return withTiles(*loader) == "fgij"; }));
}

TEST_F(TileBudget, ANewGenerationDropsStaleResultsWhileTilesAreFreed) {
    jumpToTheEnd();
    loader->setVisibleItems(rows(0, 0, 1, -1));
    ASSERT_TRUE(waitUntil([&] { return fake.started() == 10; }));  // a.jpg loads again, held
    loader->setTileRequest(fixtures::tileCell(40, 30, FullThumbnail, 1, 0));
    EXPECT_EQ(loader.loader->tileCount(), 0);
    EXPECT_EQ(loader.loader->loadedCount(), 0);
    fake.allow(1);
    ASSERT_TRUE(waitUntil([&] { return loader->waitingResults() == 1; }));
    EXPECT_FALSE(loader->poll());  // made at 30 x 20

    fake.releaseEverything();
    const int32_t keep = int32_t(4 * smallTile / (40 * 30 * 4));  // 2, so three screens (3) hold
    ASSERT_GE(keep, 1);
    ASSERT_TRUE(pollUntil(*loader, [&] { return withTiles(*loader) == "abc"; }));
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(loader->item(i).request.tileWidth, 40);
}

TEST(Loader, InsertedItemsLoadAndKeepTheirPlace) {
    ImageFolder folder(3);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 2);
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 3; }));

    ThumbItem undone;
    undone.name = "bb.jpg";
    undone.path = folder.dir.file("bb.jpg");
    EXPECT_TRUE(loader->insertItem(2, std::move(undone)));
    ThumbItem again;
    again.name = "a.jpg";
    again.path = folder.dir.file("a.jpg");
    EXPECT_FALSE(loader->insertItem(0, std::move(again)));
    EXPECT_EQ(itemNames(*loader), (std::vector<std::string>{"a.jpg", "b.jpg", "bb.jpg", "c.jpg"}));
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 4; }));
    EXPECT_EQ(withTiles(*loader), "abbc");
}

TEST(Loader, BatchRemovalAndInsertionKeepTilesOrderAndCounts) {
    ImageFolder folder(8);
    FakeLoads fake;
    LoaderUnderTest loader(folder.dir.path(), fake, 2);
    loader->setTileRequest(fixtures::tileCell(30, 20, FullThumbnail, 1, 0));
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 8; }));

    loader->removeItems({1, 4, 5, 7});
    EXPECT_EQ(letters(itemNames(*loader)), "acdg");
    EXPECT_EQ(withTiles(*loader), "acdg");
    EXPECT_EQ(loader.loader->loadedCount(), 4);

    const auto item = [&](const char* name) {
        ThumbItem made;
        made.name = name;
        made.path = folder.dir.file(name);
        return made;
    };
    std::vector<std::pair<int32_t, ThumbItem>> back;
    back.emplace_back(0, item("0.jpg"));
    back.emplace_back(2, item("c.jpg"));  // listed already: skipped
    back.emplace_back(2, item("b.jpg"));
    back.emplace_back(6, item("f.jpg"));
    back.emplace_back(40, item("h.jpg"));  // beyond the end: appended
    EXPECT_EQ(loader->insertItems(std::move(back)), (std::vector<int32_t>{0, 2, 6, 7}));
    EXPECT_EQ(itemNames(*loader), (std::vector<std::string>{"0.jpg", "a.jpg", "b.jpg", "c.jpg",
                                                            "d.jpg", "g.jpg", "f.jpg", "h.jpg"}));
    for (int32_t i = 0; i < loader.loader->itemCount(); ++i)
        EXPECT_EQ(loader->item(i).tile == nullptr, i == 0 || i == 2 || i == 6 || i == 7) << i;
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == 8; }));
    EXPECT_TRUE(everyItemHasATile(*loader));
}

}  // namespace

namespace {

// The encoded file with `extra` put in front of its end-of-image marker: behind every window.
std::vector<uint8_t> beforeEnd(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& extra) {
    jpeg.insert(jpeg.end() - 2, extra.begin(), extra.end());
    return jpeg;
}

}  // namespace

// A JPEG whose damage lies behind its windows shows its 1:1 tile at once, counted as loaded; the
// check of the rest then gives it what the full decode gives: its pixels labelled damaged, or its
// text, which takes it out of the loaded count. A sound file keeps the tile it showed.
TEST(Loader, WindowsShowFirstAndTheRestCheckGivesTheFullDecodesOutcome) {
    fixtures::TempDir folder;
    const std::vector<uint8_t> jpeg = fixtures::encodeJpegWith(fixtures::photoLike(640, 480, 3),
                                                               fixtures::JpegVariant{"420", 2, 2});
    fixtures::writeFile(folder.file("a-sound.jpg"), jpeg);
    fixtures::writeFile(folder.file("b-junk.jpg"), beforeEnd(jpeg, std::vector<uint8_t>(16, 0x12)));
    // A second frame header: libjpeg's error, not a warning.
    fixtures::writeFile(folder.file("c-two-frames.jpg"),
                        beforeEnd(jpeg, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01,
                                         0x01, 0x11, 0x00}));
    std::atomic<bool> checksMayRun = false;
    LoaderOptions options;
    options.checkRest = [&](ThumbItem& item) {
        waitUntil([&] { return checksMayRun.load(); });
        return checkTileRest(item);
    };
    auto loader = fixtures::openLoader(folder.path(), options);
    loader->setVisibleItems(rows(0, 2, 3, 1));
    const TileRequest cell = fixtures::tileCell(64, 48, CenterCrop, 1, 0);
    loader->setTileRequest(cell);
    ASSERT_TRUE(pollUntil(*loader, [&] { return loader->loadedCount() == 3; }));
    EXPECT_EQ(loader->uncheckedCount(), 3);
    EXPECT_TRUE(loader->busy());
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(loader->item(i).tile && loader->item(i).restUnchecked) << i;
        EXPECT_FALSE(loader->item(i).damaged) << i;
    }
    std::vector<uint8_t> shown(loader->item(0).tile.get(),
                               loader->item(0).tile.get() + 64 * 48 * 4);

    checksMayRun = true;
    ASSERT_TRUE(pollUntil(*loader, [&] { return !loader->busy(); }));
    EXPECT_EQ(loader->uncheckedCount(), 0);
    EXPECT_EQ(loader->loadedCount(), 2);
    const ThumbItem& sound = loader->item(0);
    ASSERT_TRUE(sound.tile);
    EXPECT_FALSE(sound.damaged);
    EXPECT_EQ(std::memcmp(sound.tile.get(), shown.data(), shown.size()), 0);
    for (int32_t i : {1, 2}) {
        ThumbItem whole;
        whole.path = loader->item(i).path;
        whole.request = loader->item(i).request;
        const bool loaded = loadTile(whole);
        const ThumbItem& item = loader->item(i);
        EXPECT_FALSE(item.restUnchecked) << i;
        EXPECT_EQ(bool(item.tile), loaded) << i;
        EXPECT_EQ(item.damaged, whole.damaged) << i;
        EXPECT_EQ(item.errorText, whole.errorText) << i;
        if (loaded && item.tile) {
            EXPECT_EQ(std::memcmp(item.tile.get(), whole.tile.get(), 64 * 48 * 4), 0) << i;
        }
    }
    EXPECT_TRUE(loader->item(1).damaged);
    EXPECT_EQ(loader->item(2).errorText, "Invalid JPEG file structure: two SOF markers");
    loader.reset();
}

// The checks of tiles shown before their file was read whole come after every visible tile and
// every tile within a screen of them, nearest first, and before any tile farther away.
TEST(Loader, RestChecksFollowTheNearbyTilesAndPrecedeTheFarOnes) {
    ImageFolder folder(20);
    FakeLoads fake;
    std::mutex lock;
    std::string order;  // a load's letter in lower case, a check's in upper case
    LoaderOptions options = fakeOptions(fake, 1);
    options.load = [&, load = fake.function()](ThumbItem& item) {
        {
            std::lock_guard guard(lock);
            order += item.name.front();
        }
        item.restUnchecked = load(item);
        return item.restUnchecked;
    };
    options.checkRest = [&](ThumbItem& item) {
        std::lock_guard guard(lock);
        order += char(std::toupper(item.name.front()));
        item.restUnchecked = false;
        return true;
    };
    LoaderUnderTest loader(folder.dir.path(), fake, options);
    loader->setVisibleItems(rows(8, 11, 2, 1));  // rows 4 and 5 of 2 columns
    fake.holdEverything();
    loader->setTileRequest(fixtures::tileCell(30, 20, CenterCrop, 1, 0));
    // One load at a time, each result installed before the next load is let go.
    for (int32_t loaded = 1; loaded <= 20; ++loaded) {
        fake.allow(1);
        ASSERT_TRUE(pollUntil(*loader, [&] { return loader.loader->loadedCount() == loaded; }));
    }
    ASSERT_TRUE(pollUntil(*loader, [&] { return !loader.loader->busy(); }));
    EXPECT_EQ(loader->uncheckedCount(), 0);
    std::lock_guard guard(lock);
    ASSERT_EQ(order.size(), 40u) << order;
    const size_t firstCheck = order.find_first_of("ABCDEFGHIJKLMNOPQRST");
    // Visible: i to l; within a screen (two rows): e to h and m to p.
    for (char c : std::string("efghijklmnop")) EXPECT_LT(order.find(c), firstCheck) << order;
    for (char c : std::string("abcdqrst")) EXPECT_GT(order.find(c), firstCheck) << order;
    // The visible tiles' checks first, then the nearer before the farther.
    EXPECT_EQ(order.substr(firstCheck, 4), "IJKL") << order;
    for (char c : std::string("ABCDQRST")) EXPECT_GT(order.find(c), order.find('E')) << order;
}

// The hand-over of finished tiles on folders of up to 100,000 items: one poll that installs a
// result for every item. Each result finds its item through the path index, so the time grows
// linearly with the folder, not with its square.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "collection/thumb_loader.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"

namespace vistrel {}
using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

const fixtures::TempDir& folderOf(int items) {
    static std::map<int, std::unique_ptr<fixtures::TempDir>> made;
    auto& folder = made[items];
    if (folder) return *folder;
    folder = std::make_unique<fixtures::TempDir>("vistrel-poll-bench");
    for (int i = 0; i < items; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
        fixtures::writeFile(folder->file(name), {});
    }
    return *folder;
}

// Tiles of one pixel: the work measured is the loader's, not the images'.
bool onePixel(ThumbItem& job) {
    job.tile.reset(static_cast<uint8_t*>(std::malloc(4)));
    return true;
}

void BM_PollInstallsEveryItem(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    LoaderOptions options;
    options.load = onePixel;
    auto loader = fixtures::openLoader(folderOf(items).path(), options);
    for (auto _ : state) {
        state.PauseTiming();
        loader->setTileRequest(
            fixtures::tileCell(1, 1, FullThumbnail, 1, 0));  // every item loads again
        while (loader->waitingResults() < items) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.ResumeTiming();
        loader->poll();
    }
    if (loader->loadedCount() != items) state.SkipWithError("not every result was installed");
    loader.reset();
    state.SetComplexityN(items);
}
BENCHMARK(BM_PollInstallsEveryItem)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

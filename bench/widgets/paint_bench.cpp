// Grid painting and tile hand-over costs on the user-interface thread.
//   BM_PaintPage/<mode>: one full repaint of a 1000 x 700 page of loaded tiles in 4 columns
//                        (target: under 8 ms, since a loading folder repaints every 10 ms poll).
//   BM_PollInstallsOne:  one pollLoader that installs a single result into a list of 20,000 items.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "collection/thumb_loader.h"
#include "culling/culling_state.h"
#include "culling/status.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "grid/grid_layout.h"
#include "widgets/grid_painter.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// Polls until every item has its tile (or error); false after a minute.
bool loadAll(CullingState& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (state.loader->loadedCount() < state.itemCount()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!pollLoader(state)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void BM_PaintPage(benchmark::State& bench) {
    const int mode = int(bench.range(0));
    fixtures::TempDir folder("vistrel-paint-bench");
    const std::vector<uint8_t> jpeg = fixtures::encodeJpeg(fixtures::photoLike(1200, 900, 7));
    for (int i = 0; i < 24; ++i)
        fixtures::writeFile(folder.file("photo" + std::to_string(100 + i) + ".jpg"), jpeg);
    fixtures::writeFile(folder.file("photo100.xmp"), {'x'});

    CullingState state;
    state.columns = 4;
    state.pixelZoom = 2;
    state.viewMode = ViewMode(mode);
    state.moveSidecars = true;
    state.loader = fixtures::openLoader(folder.path());
    relayout(state, GridRect{0, 0, 1000, 700}, 0);
    if (!loadAll(state)) {
        bench.SkipWithError("tiles did not load");
        return;
    }
    state.selection.toggle(1);
    state.selection.toggle(6);

    GridPainter painter;
    QImage screen(1000, 700, QImage::Format_ARGB32_Premultiplied);  // as a backing store
    for (auto _ : bench) {
        QPainter target(&screen);
        painter.paintGrid(target, state, 0, 1000, 700, 0, 700);
        target.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    bench.SetLabel(std::to_string(state.tileWidth) + "x" + std::to_string(state.tileHeight) +
                   " tiles");
}
BENCHMARK(BM_PaintPage)
    ->Arg(int64_t(CenterCrop))
    ->Arg(int64_t(CenterCorners))
    ->Arg(int64_t(FullThumbnail))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PollInstallsOne(benchmark::State& bench) {
    constexpr int count = 20000;
    fixtures::TempDir folder("vistrel-poll-bench");
    const std::vector<uint8_t> png = fixtures::encodePng(fixtures::photoLike(8, 6, 3));
    for (int i = 0; i < count; ++i)
        fixtures::writeFile(folder.file("img" + std::to_string(100000 + i) + ".png"), png);

    CullingState state;
    state.columns = 4;
    state.pixelZoom = 1;
    state.viewMode = CenterCrop;
    state.loader = fixtures::openLoader(folder.path());
    relayout(state, GridRect{0, 0, 200, 700}, 0);  // small tiles: 20,000 of them stay cheap
    if (state.itemCount() != count || !loadAll(state)) {
        bench.SkipWithError("folder did not load");
        return;
    }

    int index = 0;
    for (auto _ : bench) {
        // One crop request is the only work in flight; time only the poll that installs it.
        state.loader->stepCrop(index);
        index = (index + 7919) % count;
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            const bool installed = pollLoader(state);
            const auto stop = std::chrono::steady_clock::now();
            if (installed) {
                bench.SetIterationTime(std::chrono::duration<double>(stop - start).count());
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}
BENCHMARK(BM_PollInstallsOne)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

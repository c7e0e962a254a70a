// Grid painting and tile hand-over costs on the user-interface thread.
//   BM_PaintPage/<mode>: one full repaint of a 1000 x 700 page of loaded tiles in 4 columns
//                        (target: under 8 ms, since a loading folder repaints every 10 ms poll).
//   BM_PollInstallsOne:  one pollLoader that installs a single result into a list of 20,000 items.
//   BM_LoupeNextPrepared: the loupe's arrow key to the next image, prepared, until it is painted
//                        in a 1920 x 1080 view (target: under 17 ms, one frame at 60 Hz), each
//                        iteration next to its peer: the copy of a picture that size alone
//                        (and, for scale, the same picture drawn from the loader's RGBA bytes,
//                        as every paint did before it was converted once on arrival).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <functional>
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
#include "widgets/loupe_view.h"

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

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoupeNextPrepared(benchmark::State& bench) {
    fixtures::TempDir folder("vistrel-loupe-paint-bench");
    for (int i = 0; i < 4; ++i)
        fixtures::writeFile(
            folder.file("photo" + std::to_string(i) + ".jpg"),
            fixtures::encodeJpeg(fixtures::photoLike(6000, 4000, uint32_t(7 + i)), 90));
    CullingState state;
    state.loader = fixtures::openLoader(folder.path());
    QWidget window;
    window.resize(1920, 1080);
    LoupeView loupe(state, &window);
    loupe.setGeometry(0, 0, 1920, 1080);
    window.show();
    loupe.open(1);
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);  // as a backing store
    // The peer: an opaque picture of the fitted size copied alone.
    QImage frame(1620, 1080, QImage::Format_RGB32);
    frame.fill(Qt::darkGray);
    const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
    const auto prepared = [&] {
        for (int round = 0; round < 3; ++round) {
            loupe.loader().waitIdle();
            QApplication::processEvents();
        }
    };
    double waited = 0, copied = 0, fromRgba = 0;
    int key = Qt::Key_Right;
    for (auto _ : bench) {
        prepared();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        const double wait = secondsOf([&] {
            QApplication::sendEvent(&loupe, &press);
            loupe.render(&screen);
        });
        bench.SetIterationTime(wait);
        waited += wait;
        copied += secondsOf([&] {
            QPainter painter(&screen);
            painter.drawImage(0, 0, frame);
        });
        fromRgba += secondsOf([&] {
            QPainter painter(&screen);
            painter.drawImage(0, 0, rgba);
        });
        key = key == Qt::Key_Right ? Qt::Key_Left : Qt::Key_Right;  // between the 2nd and 3rd
    }
    bench.counters["copy_ms"] = copied / double(bench.iterations()) * 1e3;
    bench.counters["ratio_copy"] = waited / copied;
    bench.counters["rgba_draw_ms"] = fromRgba / double(bench.iterations()) * 1e3;
}
BENCHMARK(BM_LoupeNextPrepared)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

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

// The loupe's waits on a 24-megapixel 4:2:0 photograph in a 1920 x 1080 view, each next to its
// true limit measured in the same run:
// - the next picture when it was prepared (target: under one 20 ms frame; the blit to the screen
//   is not in this core measure);
// - the next picture when it was not (target: within 1.2x of the reduced-scale decode alone);
// - a click to the sharp 1:1 view (target: within 1.2x of the partial decode of the visible
//   window alone; the loupe decodes a quarter view of margin around it so short pans need none).

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/image_files.h"
#include "loupe/loupe_loader.h"
#include "pipeline/decode_image.h"
#include "pipeline/decode_region.h"

using namespace vistrel;

namespace {

constexpr int imageWidth = 6000;
constexpr int imageHeight = 4000;
constexpr LoupeSize view{1920, 1080};

// Two photographs of a burst, written once for the whole run.
const std::string& photoPath(int i) {
    static fixtures::TempDir dir("vistrel-loupe-bench");
    static const std::string paths[2] = {
        [] {
            const std::string file = dir.file("a.jpg");
            fixtures::writeFile(
                file, fixtures::encodeJpeg(fixtures::photoLike(imageWidth, imageHeight, 7), 90));
            return file;
        }(),
        [] {
            const std::string file = dir.file("b.jpg");
            fixtures::writeFile(
                file, fixtures::encodeJpeg(fixtures::photoLike(imageWidth, imageHeight, 8), 90));
            return file;
        }(),
    };
    return paths[i];
}

LoupeJob fitted(int i) {
    LoupeJob job;
    job.path = photoPath(i);
    job.view = view;
    return job;
}

// The loupe decodes on the workers of a tile loader, here one without items.
ThumbLoader& tiles() {
    static ThumbLoader loader{std::vector<ThumbItem>{}};
    return loader;
}

// The 1:1 view clicked at the picture's middle.
LoupeRect oneToOneWindow(int32_t margin) {
    const LoupeZoom zoom{true, 0.5, 0.5, view.width / 2.0, view.height / 2.0};
    const LoupeSize image{imageWidth, imageHeight};
    return visibleWindow(loupePlacement(zoom, view, image), view, image, margin);
}

void BM_NextWhenPrepared(benchmark::State& state) {
    LoupeLoader loader;
    loader.want(tiles(), {fitted(0), fitted(1)});
    loader.waitIdle();
    int shown = 0;
    for (auto _ : state) {
        shown = 1 - shown;
        loader.want(tiles(), {fitted(shown), fitted(1 - shown)});
        auto picture = loader.picture(fitted(shown));
        if (!picture) state.SkipWithError("not prepared");
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_NextWhenPrepared)->Unit(benchmark::kMicrosecond);

// The reduced-scale decode that the fitted picture starts from, alone on this thread.
void reducedDecode(benchmark::State& state) {
    TileRequest request;
    request.tileWidth = (view.width + 1) / 2;
    request.tileHeight = (view.height + 1) / 2;
    request.viewMode = ViewMode::FullThumbnail;
    std::string error;
    auto image = decodeForTile(photoPath(0), request, error);
    if (!image) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image);
}

// The partial decode of the 1:1 window with the margin given, alone on this thread.
void windowDecode(benchmark::State& state, int32_t margin) {
    const LoupeRect window = oneToOneWindow(margin);
    std::string error;
    auto image =
        decodeRegion(photoPath(0), {window.x, window.y, window.width, window.height}, true, error);
    if (!image) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image);
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times the loupe's wait and right after it the peer on this thread, so that both
// meet the same load of a shared machine: "ratio" is their quotient over the run.
void pairedWait(benchmark::State& state, const LoupeJob& job,
                const std::vector<std::pair<std::string, std::function<void()>>>& peers) {
    photoPath(0);  // written before the first timing
    LoupeLoader loader;
    double waited = 0;
    std::vector<double> peerSeconds(peers.size(), 0);
    for (auto _ : state) {
        loader.want(tiles(), {});
        const double wait = secondsOf([&] {
            loader.want(tiles(), {job});
            loader.waitIdle();
        });
        auto picture = loader.picture(job);
        if (!picture || !picture->pixels) state.SkipWithError("no picture");
        state.SetIterationTime(wait);
        waited += wait;
        for (size_t i = 0; i < peers.size(); ++i) peerSeconds[i] += secondsOf(peers[i].second);
    }
    const double n = double(state.iterations());
    for (size_t i = 0; i < peers.size(); ++i) {
        state.counters[peers[i].first + "_ms"] = peerSeconds[i] / n * 1e3;
        state.counters["ratio_" + peers[i].first] = waited / peerSeconds[i];
    }
}

void BM_NextWhenNotPrepared(benchmark::State& state) {
    pairedWait(state, fitted(0), {{"reduced", [&] { reducedDecode(state); }}});
}
BENCHMARK(BM_NextWhenNotPrepared)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same work on the calling thread: the decode and the filter to the fitted size, without the
// hand-over to a worker.
void BM_FittedPictureOnThisThread(benchmark::State& state) {
    for (auto _ : state) {
        LoupePicture picture = loadLoupePicture(fitted(0));
        if (!picture.pixels) state.SkipWithError(picture.errorText.c_str());
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_FittedPictureOnThisThread)->Unit(benchmark::kMillisecond);

void BM_OneToOneWindowOnThisThread(benchmark::State& state) {
    LoupeJob job;
    job.path = photoPath(0);
    job.region = oneToOneWindow(std::max(view.width, view.height) / 4);
    for (auto _ : state) {
        LoupePicture picture = loadLoupePicture(job);
        if (!picture.pixels) state.SkipWithError(picture.errorText.c_str());
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_OneToOneWindowOnThisThread)->Unit(benchmark::kMillisecond);

// The peer: the reduced-scale decode that the fitted picture starts from, alone.
void BM_ReducedDecodeAlone(benchmark::State& state) {
    TileRequest request;
    request.tileWidth = (view.width + 1) / 2;
    request.tileHeight = (view.height + 1) / 2;
    request.viewMode = ViewMode::FullThumbnail;
    for (auto _ : state) {
        std::string error;
        auto image = decodeForTile(photoPath(0), request, error);
        if (!image) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ReducedDecodeAlone)->Unit(benchmark::kMillisecond);

void BM_ClickToSharpOneToOne(benchmark::State& state) {
    const int32_t margin = std::max(view.width, view.height) / 4;
    LoupeJob job;
    job.path = photoPath(0);
    job.region = oneToOneWindow(margin);
    pairedWait(state, job,
               {{"window", [&] { windowDecode(state, 0); }},
                {"window_margin", [&] { windowDecode(state, margin); }}});
}
BENCHMARK(BM_ClickToSharpOneToOne)->Unit(benchmark::kMillisecond)->UseManualTime();

// The peer: the partial decode of the visible window alone (argument: margin in pixels).
void BM_PartialDecodeOfTheWindowAlone(benchmark::State& state) {
    const LoupeRect window = oneToOneWindow(int32_t(state.range(0)));
    for (auto _ : state) {
        std::string error;
        auto image = decodeRegion(photoPath(0), {window.x, window.y, window.width, window.height},
                                  true, error);
        if (!image) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_PartialDecodeOfTheWindowAlone)
    ->Arg(0)
    ->Arg(std::max(view.width, view.height) / 4)
    ->Unit(benchmark::kMillisecond);

// What a full decode costs, for scale.
void BM_FullDecode(benchmark::State& state) {
    for (auto _ : state) {
        std::string error;
        auto image = decodeImage(photoPath(0), error);
        if (!image) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The settings file: parsing grows linearly with the number of values, and a start-up that reads
// the seven values parses the file once. The peer in the same run is a plain pass over the same
// text that only splits it into lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "fixtures/image_files.h"
#include "settings/reg_file.h"
#include "settings/settings_store.h"

namespace vistrel {}
using namespace vistrel;

namespace {

constexpr std::string_view keyPath = "HKEY_CURRENT_USER\\Software\\Korvane\\Vistrel";

std::string fileWith(int values) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[";
    text.append(keyPath).append("]\n");
    char line[64];
    for (int i = 0; i < values; ++i) {
        std::snprintf(line, sizeof line, "\"Value %d\"=dword:%08x\n", i, i);
        text += line;
    }
    return text;
}

void BM_ParseRegFile(benchmark::State& state) {
    const std::string text = fileWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const RegKeyFile file = parseRegFile(text, keyPath);
        benchmark::DoNotOptimize(file.values.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRegFile)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The least any parse must do: look at every byte once.
void BM_SplitLinesOnly(benchmark::State& state) {
    const std::string text = fileWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t lines = 0;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitLinesOnly)->Arg(80000)->Unit(benchmark::kMillisecond);

// Opening the store and the start-up's reads, on a file near the largest accepted size, against
// one parse of the same text.
void BM_StartupReads(benchmark::State& state) {
    fixtures::TempDir dir("vistrel-settings-bench");
    const std::string path = dir.file("Vistrel.reg");
    const std::string text = fileWith(static_cast<int>(state.range(0)));
    fixtures::writeFile(path, {text.begin(), text.end()});
    for (auto _ : state) {
        const auto store = openSettings(path);
        int32_t sum = 0;
        for (const char* name : {"Columns", "Mode", "Pixel Zoom", "Corner Offset", "Move Sidecar"})
            sum += readDwordSetting(*store, name, 2);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(readTextSetting(*store, "Target", "rejected"));
        benchmark::DoNotOptimize(readWindowPos(*store));
    }
    state.counters["file KiB"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_StartupReads)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_OneParse(benchmark::State& state) {
    const std::string text = fileWith(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseRegFile(text, keyPath).values.data());
}
BENCHMARK(BM_OneParse)->Arg(30000)->Unit(benchmark::kMillisecond);

// One write of an option while another instance holds the store's lock (it is held in memory
// after a bounded wait), next to the same write with the lock free.
void BM_WriteWithTheLock(benchmark::State& state) {
    const bool heldElsewhere = state.range(0) != 0;
    fixtures::TempDir dir("vistrel-settings-bench");
    const std::string path = dir.file("Vistrel.reg");
    const auto store = openSettings(path);
    writeDwordSetting(*store, "Columns", 2);  // the lock file exists from here on
    const int other = open(dir.file(".Vistrel.reg.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (other < 0 || (heldElsewhere && flock(other, LOCK_EX) != 0)) {
        state.SkipWithError("cannot take the lock");
        return;
    }
    int32_t columns = 0;
    for (auto _ : state) writeDwordSetting(*store, "Columns", ++columns % 8 + 1);
    close(other);
}
BENCHMARK(BM_WriteWithTheLock)
    ->ArgName("heldElsewhere")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

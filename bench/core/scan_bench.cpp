// Folder scan and listing on folders of thousands of entries: images mixed with sidecars, the
// way a camera folder with edits looks. The time should grow linearly with the entry count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "collection/scan_folder.h"
#include "fixtures/image_files.h"
#include "platform/folder_listing.h"

namespace vistrel {}
using namespace vistrel;

namespace {

// Per image number: a JPEG, its .xmp, every other one a raw file, every fifth a PNG of the same
// base name and a text note.
const fixtures::TempDir& folderOf(int entries) {
    static std::map<int, std::unique_ptr<fixtures::TempDir>> made;
    auto& folder = made[entries];
    if (folder) return *folder;
    folder = std::make_unique<fixtures::TempDir>("vistrel-scan-bench");
    int written = 0;
    const auto add = [&](const std::string& name) {
        if (written++ < entries) fixtures::writeFile(folder->file(name), {});
    };
    for (int i = 0; written < entries; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "IMG_%05d", i);
        add(std::string(base) + ".JPG");
        add(std::string(base) + ".xmp");
        if (i % 2 == 0) add(std::string(base) + ".CR2");
        if (i % 5 == 0) add(std::string(base) + ".png");
        if (i % 5 == 0) add(std::string("note ") + base + ".txt");
    }
    return *folder;
}

void BM_ScanFolder(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = folderOf(entries).path();
    size_t items = 0;
    for (auto _ : state) {
        const std::vector<ThumbItem> scanned = scanFolder(path);
        items = scanned.size();
        benchmark::DoNotOptimize(scanned.data());
    }
    state.SetComplexityN(entries);
    state.counters["items"] = static_cast<double>(items);
    state.counters["entries/s"] =
        benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanFolder)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One of the scan's two passes: reading, typing and ordering the entries.
void BM_ListFolder(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = folderOf(entries).path();
    for (auto _ : state) {
        const std::vector<FolderEntry> listed = listFolder(path);
        benchmark::DoNotOptimize(listed.data());
    }
    state.SetComplexityN(entries);
    state.counters["entries/s"] =
        benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListFolder)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

// The background loader on large photographs.
//
//   loader_bench [all | throughput | memory | memory-24mp | jump | crop | windows] [argument]
//   [kind]
//
// throughput [images per kind = 10]
//     Images a second through the loader, next to the true limit: one thread running loadTile
//     into reused memory (its kept pixel block, a freed tile), times the worker count. Kinds:
//     24 MP and 12 MP JPEG at about 3 bits a pixel, 12 MP PNG, 12 MP TIFF, and the 24 MP JPEG
//     stored on its side with EXIF orientation 6 (a portrait, turned upright); cell 500 x 375,
//     zoom 1.
// memory [tile budget in MiB = the default]
//     2,000 JPEGs of 2000 x 1500 in "Center crop" at 1x, at a one-column tile (1896 x 1422) and a
//     four-column tile (467 x 350) of a 1920 x 1080 screen: open at the top, jump to the end, then
//     scroll back to the top a row at a time. Peak RSS next to the bound
//     budget + workers x (decoded image + file) + 10 %. Then memory-24mp with the same budget.
// memory-24mp [tile budget in MiB = the default] [kind]
//     150 JPEGs of 6000 x 4000 at the one-column tile, in "Fit window" and "Full thumbnail"
//     (a full-size decode each): baseline 4:2:0, progressive 4:4:4, and 4:2:0 with EXIF
//     orientation 6 (Fit window only), or the kinds whose label contains `kind`. The same scroll;
//     peak RSS next to the bound budget + workers x (the decode budget's claim + tile + 4 MiB of
//     the worker's own) + the process's memory before the loader opens.
// jump
//     5,000 such JPEGs at the four-column tile: while the workers load the top, the view jumps to
//     the last page; the time until that page is complete, as a multiple of one decode, next to
//     the target 2 x ceil(visible tiles / workers).
// crop
//     24 MP JPEGs in "Center crop": right clicks while the folder loads; the time from the click
//     to the new tile.
// windows [images = 40]
//     24 MP JPEGs in "Center crop" at the four-column tile, whose tiles show from their windows
//     before the rest of each file is checked for damage: the first page of 12 tiles next to 12
//     full TurboJPEG decodes on as many threads as workers, and the whole folder (every tile
//     shown, then every check in) next to full decodes of every file on as many threads; the
//     loader's peak RSS next to the process before it plus the tiles plus what the decode budget
//     claims for each worker's file (file, full-size image, libjpeg's buffers).
//
// Every measure runs in a child process of its own (and the files are made in another), so that
// the peak memory reported is that measure's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collection/thumb_loader.h"
#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "fixtures/jpeg_variants.h"
#include "fixtures/loader_views.h"
#include "fixtures/oriented_files.h"
#include "fixtures/photo_folder.h"
#include "pipeline/formats/jpeg.h"
#include "platform/large_blocks.h"
#include "platform/memory_budget.h"
#include "platform/processor_count.h"

namespace vistrel {}
using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

using Clock = std::chrono::steady_clock;

// The loader's workers lower their priority by this much; the one-thread run does the same so
// that both compete alike with whatever else runs on the machine.
constexpr int workerNiceSteps = 4;
constexpr int32_t gridSpacing = 10;
constexpr int32_t screenClientHeight = 1040;  // a 1920 x 1080 screen less the window's controls

const char* const modeNames[] = {"Center crop", "Center + corners", "Full thumbnail", "Fit window"};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void pause1ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs body in a child process; false when it did not end well.
bool inChild(const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

std::string numberedName(int index, const char* suffix) {
    return fixtures::numberedPhotoName(index, suffix);
}

// count files in folder, hard links to `variants` distinct encodings of a photograph, made in a
// child so that encoding leaves nothing in this process's memory; JPEG files carry the EXIF
// orientation given unless it is 1.
void makeFolder(const std::string& folder, int count, int width, int height, int variants,
                const char* suffix, int orientation = 1) {
    const bool made = inChild([&] {
        const std::string error =
            fixtures::makePhotoFolder(folder, count, width, height, variants, suffix, orientation);
        if (!error.empty()) fail(error);
    });
    if (!made) fail("could not make the images in " + folder);
    for (int v = 0; v < std::min(variants, count); ++v)
        fixtures::readFile(folder + "/" + numberedName(v, suffix));  // into the page cache
}

uint64_t fileBytes(const std::string& path) {
    return fixtures::readFile(path).size();
}

void lowerOwnPriority() {
    setpriority(PRIO_PROCESS, gettid(), getpriority(PRIO_PROCESS, gettid()) + workerNiceSteps);
}

ThumbItem job(const std::string& path, int32_t width, int32_t height, ViewMode mode) {
    ThumbItem item;
    item.path = path;
    item.name = path.substr(path.rfind('/') + 1);
    item.request.tileWidth = width;
    item.request.tileHeight = height;
    item.request.viewMode = mode;
    return item;
}

// loadTile on one thread at worker priority, over the paths in turn; seconds for each.
std::vector<double> oneThreadLoads(const std::vector<std::string>& paths, int32_t width,
                                   int32_t height, ViewMode mode) {
    std::vector<double> seconds;
    std::thread runner([&] {
        lowerOwnPriority();
        for (const std::string& path : paths) {
            ThumbItem item = job(path, width, height, mode);
            const Clock::time_point start = Clock::now();
            if (!loadTile(item)) fail(path + ": " + item.errorText);
            seconds.push_back(secondsSince(start));
        }  // the tile is freed, and the next one reuses its memory
    });
    runner.join();
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Polls as the user-interface thread does until the condition holds.
template <typename Condition>
void pollUntil(ThumbLoader& loader, Condition done) {
    while (!done()) {
        if (!loader.poll()) pause1ms();
    }
}

bool settled(const ThumbLoader& loader, int32_t index) {
    const ThumbItem& entry = loader.item(index);
    if (!entry.errorText.empty()) fail(entry.name + ": " + entry.errorText);
    return entry.tile != nullptr;
}

bool allHaveTiles(const ThumbLoader& loader, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) {
        if (!settled(loader, i)) return false;
    }
    return true;
}

// --- throughput ---------------------------------------------------------------------------------

struct Kind {
    const char* label;
    const char* suffix;
    int width;  // as stored
    int height;
    int orientation = 1;
};
constexpr Kind kinds[] = {{"24 MP JPEG", ".jpg", 6000, 4000},
                          {"12 MP JPEG", ".jpg", 4000, 3000},
                          {"12 MP PNG", ".png", 4000, 3000},
                          {"12 MP TIFF", ".tif", 4000, 3000},
                          {"24 MP JPEG, orientation 6", ".jpg", 6000, 4000, 6}};

constexpr int32_t cellWidth = 500;
constexpr int32_t cellHeight = 375;

// From setTileParams to the poll that installs the last tile.
double loaderSeconds(const std::string& folder, ViewMode mode) {
    auto loader = fixtures::openLoader(folder);
    const Clock::time_point start = Clock::now();
    loader->setTileRequest(fixtures::tileCell(cellWidth, cellHeight, mode, 1, 0));
    // Every check of a tile shown from its windows in too: the work loadTile does in one pass.
    pollUntil(*loader, [&] {
        return allHaveTiles(*loader, 0, loader->itemCount() - 1) && loader->uncheckedCount() == 0;
    });
    const double seconds = secondsSince(start);
    loader.reset();
    return seconds;
}

void throughput(int perKind) {
    const int32_t workers = processorCount();
    std::printf("Throughput: %d images a kind, cell %d x %d, zoom 1, %d workers\n", perKind,
                cellWidth, cellHeight, workers);
    std::printf("%-25s %-17s %12s %12s %12s %7s\n", "kind", "mode", "loader img/s", "1 thread",
                "limit img/s", "ratio");
    for (const Kind& kind : kinds) {
        fixtures::TempDir folder("vistrel-loader-bench");
        makeFolder(folder.path(), perKind, kind.width, kind.height, 1, kind.suffix,
                   kind.orientation);
        std::vector<std::string> paths;
        for (int i = 0; i < perKind; ++i)
            paths.push_back(folder.file(numberedName(i, kind.suffix)));
        inChild([&] {
            for (const ViewMode mode : {CenterCrop, CenterCorners, FullThumbnail, FitWindow}) {
                const std::vector<double> one = oneThreadLoads(paths, cellWidth, cellHeight, mode);
                double oneSeconds = 0;
                for (double s : one) oneSeconds += s;
                const double loader = loaderSeconds(folder.path(), mode);
                const double limit = perKind / oneSeconds * workers;
                std::printf("%-25s %-17s %12.2f %12.2f %12.2f %7.3f\n", kind.label,
                            modeNames[static_cast<uint32_t>(mode)], perKind / loader,
                            perKind / oneSeconds, limit, perKind / loader / limit);
                std::fflush(stdout);
            }
            std::printf("%-11s peak memory (ru_maxrss) %ld MiB\n", kind.label, peakMegabytes());
        });
    }
}

// --- memory and jump ----------------------------------------------------------------------------

constexpr int photoWidth = 2000;
constexpr int photoHeight = 1500;

struct Grid {
    const char* label;
    int32_t columns;
    int32_t tileWidth;
    int32_t tileHeight;

    int32_t rowPitch() const { return tileHeight + gridSpacing; }
    // Rows of a screen at the top: the rows whose top lies above the bottom edge.
    int32_t rowsShown() const { return (screenClientHeight - 1 - gridSpacing) / rowPitch() + 1; }
    VisibleItems rowsFrom(int32_t row, int32_t items, int32_t direction) const {
        const int32_t lastRow = std::min(row + rowsShown(), (items + columns - 1) / columns) - 1;
        return VisibleItems{row * columns, std::min((lastRow + 1) * columns, items) - 1, columns,
                            direction};
    }
};
// Tile sizes of the grid on a 1920-pixel-wide client area at 1x.
constexpr Grid oneColumn{"1 column", 1, 1896, 1422};
constexpr Grid fourColumns{"4 columns", 4, 467, 350};

struct ScrollRun {
    int32_t mostTiles = 0;
    uint64_t budget = 0;
    double seconds = 0;
};

// Opens the folder with the tile budget, waits for the top to load as far as the budget allows,
// jumps to the end and scrolls back to the top a row at a time, each row waited for.
ScrollRun scrollBack(const std::string& folder, const Grid& grid, ViewMode mode,
                     uint64_t budgetMiB) {
    LoaderOptions options;
    options.tileBudget = budgetMiB << 20;
    auto loader = fixtures::openLoader(folder, options);
    const int32_t items = loader->itemCount();
    const int32_t rows = (items + grid.columns - 1) / grid.columns;
    const Clock::time_point start = Clock::now();
    loader->setVisibleItems(grid.rowsFrom(0, items, 1));
    loader->setTileRequest(fixtures::tileCell(grid.tileWidth, grid.tileHeight, mode, 1, 0));
    const uint64_t tileBytes = pixelBlockBytes(grid.tileWidth, grid.tileHeight);
    const int32_t fits = int32_t(std::min<uint64_t>(loader->tileBudget() / tileBytes, items));
    ScrollRun run;
    const auto track = [&] { run.mostTiles = std::max(run.mostTiles, loader->tileCount()); };
    pollUntil(*loader, [&] {
        track();
        return loader->tileCount() >= fits;
    });
    for (int32_t row = rows - 1; row >= 0; --row) {
        const VisibleItems view = grid.rowsFrom(row, items, row == rows - 1 ? 1 : -1);
        loader->setVisibleItems(view);
        pollUntil(*loader, [&] {
            track();
            return allHaveTiles(*loader, view.first, view.last);
        });
    }
    run.seconds = secondsSince(start);
    run.budget = loader->tileBudget();
    loader.reset();
    return run;
}

// --- memory of 24 MP photographs ----------------------------------------------------------------

// At a one-column tile the thumbnail modes decode a 24 MP JPEG at full size, so each worker holds
// far more than its tile: what the decode budget claims for the file, checked before it starts.
constexpr int bigWidth = 6000;
constexpr int bigHeight = 4000;
constexpr int bigCount = 150;  // three times the tiles a 512 MiB budget keeps
// A worker's own memory beside its claim and tile: its stack and malloc arena, the resampler's
// rows, libjpeg's small buffers. A load alone measured 1.5 to 3.6 MiB more than claim and tile.
constexpr uint64_t workerOverhead = uint64_t(4) << 20;

struct BigKind {
    const char* label;
    int lumaSampling;  // 2: 4:2:0, 1: 4:4:4
    bool progressive;
    int orientation;
    bool fullThumbnail;  // run "Full thumbnail" after "Fit window"
};
constexpr BigKind bigKinds[] = {{"baseline 4:2:0", 2, false, 1, true},
                                {"progressive 4:4:4", 1, true, 1, true},
                                {"4:2:0, orientation 6", 2, false, 6, false}};

long residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE) / 1048576;
}

// bigCount hard links to one encoding of a 24 MP photograph, made in a child.
void makeBigFolder(const std::string& folder, const BigKind& kind) {
    const bool made = inChild([&] {
        fixtures::JpegVariant variant;
        variant.lumaH = variant.lumaV = kind.lumaSampling;
        variant.progressive = kind.progressive;
        std::vector<uint8_t> bytes =
            fixtures::encodeJpegWith(fixtures::photoLike(bigWidth, bigHeight, 1), variant);
        if (kind.orientation != 1)
            bytes = fixtures::withExifOrientation(std::move(bytes), kind.orientation);
        const std::string first = folder + "/" + numberedName(0, ".jpg");
        fixtures::writeFile(first, bytes);
        for (int i = 1; i < bigCount; ++i) {
            const std::string name = folder + "/" + numberedName(i, ".jpg");
            if (link(first.c_str(), name.c_str()) != 0) fail("cannot link " + name);
        }
    });
    if (!made) fail("could not make the images in " + folder);
}

// The most a full-size decode of the file holds at once, as the decode budget checks it: the
// file's bytes, the image and libjpeg's working memory (for a progressive file the whole image's
// coefficients); for a turned file, later, the image beside its upright copy.
uint64_t fullDecodeClaim(const std::vector<uint8_t>& file, bool turned) {
    const std::optional<JpegClaim> jpeg = jpegHeaderClaim(file.data(), file.size());
    if (!jpeg) fail("no JPEG header");
    const uint64_t image = pixelBlockBytes(jpeg->width, jpeg->height);
    return std::max(file.size() + image + jpeg->libraryBytes, turned ? 2 * image : 0);
}

// Runs the kinds whose label contains `only`, every kind when it is empty.
void bigPhotoMemory(uint64_t budgetMiB, const std::string& only = {}) {
    const int32_t workers = processorCount();
    const Grid& grid = oneColumn;
    const uint64_t tile = pixelBlockBytes(grid.tileWidth, grid.tileHeight);
    std::printf(
        "Memory: %d JPEGs of %d x %d, %s (%d x %d), %d workers. bound = tile budget + "
        "workers x (claim + tile + 4 MiB) + start\n",
        bigCount, bigWidth, bigHeight, grid.label, grid.tileWidth, grid.tileHeight, workers);
    std::printf("%-21s %-15s %5s %6s %7s %6s %6s %7s %6s %6s %6s\n", "kind", "mode", "file",
                "claim", "1 load", "start", "tiles", "old bd", "bound", "peak", "s");
    for (const BigKind& kind : bigKinds) {
        if (std::string(kind.label).find(only) == std::string::npos) continue;
        fixtures::TempDir folder("vistrel-memory-bench");
        makeBigFolder(folder.path(), kind);
        const std::string first = folder.file(numberedName(0, ".jpg"));
        const std::vector<uint8_t> file = fixtures::readFile(first);
        const uint64_t image = pixelBlockBytes(bigWidth, bigHeight);
        const uint64_t claim = fullDecodeClaim(file, kind.orientation != 1);
        for (const ViewMode mode : {FitWindow, FullThumbnail}) {
            if (mode == FullThumbnail && !kind.fullThumbnail) continue;
            // One load on a thread of its own: what a worker holds at its peak, tile included.
            long oneLoad = 0;
            int pipe[2];
            if (::pipe(pipe) != 0) fail("no pipe");
            inChild([&] {
                const long before = residentMegabytes();
                oneThreadLoads({first}, grid.tileWidth, grid.tileHeight, mode);
                const long added = peakMegabytes() - before;
                if (write(pipe[1], &added, sizeof added) != sizeof added) fail("pipe");
            });
            if (read(pipe[0], &oneLoad, sizeof oneLoad) != sizeof oneLoad) fail("pipe");
            close(pipe[0]);
            close(pipe[1]);
            inChild([&] {
                const long start = residentMegabytes();
                const ScrollRun run = scrollBack(folder.path(), grid, mode, budgetMiB);
                const double old =
                    (double(run.budget) + double(workers) * double(image + file.size())) * 1.1;
                const double bound = double(run.budget) +
                                     double(workers) * double(claim + tile + workerOverhead) +
                                     double(uint64_t(start) << 20);
                std::printf("%-21s %-15s %5.1f %6.1f %7ld %6ld %6d %7.0f %6.0f %6ld %6.0f\n",
                            kind.label, modeNames[static_cast<uint32_t>(mode)],
                            file.size() / 1048576.0, claim / 1048576.0, oneLoad, start,
                            run.mostTiles, old / 1048576.0, bound / 1048576.0, peakMegabytes(),
                            run.seconds);
            });
        }
    }
    std::printf(
        "(MiB; claim: per worker; 1 load: one tile's load alone, measured; start: the "
        "process before the loader opens; old bd: budget + workers x (image + file) + "
        "10 %%)\n");
}

void memory(uint64_t budgetMiB) {
    constexpr int count = 2000;
    fixtures::TempDir folder("vistrel-memory-bench");
    makeFolder(folder.path(), count, photoWidth, photoHeight, 8, ".jpg");
    const int32_t workers = processorCount();
    const uint64_t decoded = uint64_t(photoWidth) * photoHeight * 4;
    const uint64_t file = fileBytes(folder.file(numberedName(0, ".jpg")));
    std::printf("Memory: %d JPEGs of %d x %d (%.1f MB each), Center crop 1x, %d workers\n", count,
                photoWidth, photoHeight, file / 1e6, workers);
    std::printf("%-10s %11s %11s %10s %11s %11s %9s\n", "grid", "tile", "budget MiB", "tiles kept",
                "bound MiB", "peak MiB", "seconds");
    for (const Grid& grid : {oneColumn, fourColumns}) {
        inChild([&] {
            const ScrollRun run = scrollBack(folder.path(), grid, CenterCrop, budgetMiB);
            const double bound =
                (double(run.budget) + double(workers) * double(decoded + file)) * 1.1;
            char tile[32];
            std::snprintf(tile, sizeof tile, "%d x %d", grid.tileWidth, grid.tileHeight);
            std::printf("%-10s %11s %11.0f %10d %11.0f %11ld %9.1f\n", grid.label, tile,
                        run.budget / 1048576.0, run.mostTiles, bound / 1048576.0, peakMegabytes(),
                        run.seconds);
        });
    }
    std::printf("\n");
    bigPhotoMemory(budgetMiB);
}

void jump() {
    constexpr int count = 5000;
    fixtures::TempDir folder("vistrel-jump-bench");
    makeFolder(folder.path(), count, photoWidth, photoHeight, 8, ".jpg");
    const int32_t workers = processorCount();
    const Grid& grid = fourColumns;
    inChild([&] {
        std::vector<std::string> sample;
        for (int i = 0; i < 9; ++i) sample.push_back(folder.file(numberedName(i % 8, ".jpg")));
        const double oneDecode =
            median(oneThreadLoads(sample, grid.tileWidth, grid.tileHeight, CenterCrop));

        auto loader = fixtures::openLoader(folder.path());
        const int32_t items = loader->itemCount();
        const int32_t rows = (items + grid.columns - 1) / grid.columns;
        loader->setVisibleItems(grid.rowsFrom(0, items, 1));
        loader->setTileRequest(
            fixtures::tileCell(grid.tileWidth, grid.tileHeight, CenterCrop, 1, 0));
        pollUntil(*loader, [&] { return loader->loadedCount() >= 2 * workers; });
        // The last full page, as the grid shows it after scrolling down to the end.
        const VisibleItems last = grid.rowsFrom(rows - grid.rowsShown(), items, 1);
        const Clock::time_point start = Clock::now();
        loader->setVisibleItems(last);
        pollUntil(*loader, [&] { return allHaveTiles(*loader, last.first, last.last); });
        const double seconds = secondsSince(start);
        const int32_t visible = last.last - last.first + 1;
        const int32_t target = 2 * ((visible + workers - 1) / workers);
        std::printf("Jump to the end: %d JPEGs of %d x %d, %s (%d visible tiles), %d workers\n",
                    count, photoWidth, photoHeight, grid.label, visible, workers);
        std::printf(
            "  one decode %.1f ms; last page complete after %.1f ms = %.1f decodes "
            "(target <= %d)\n",
            oneDecode * 1e3, seconds * 1e3, seconds / oneDecode, target);
        loader.reset();
    });
}

void crop() {
    constexpr int count = 40;
    const Kind& kind = kinds[0];
    fixtures::TempDir folder("vistrel-crop-bench");
    makeFolder(folder.path(), count, kind.width, kind.height, 1, kind.suffix);
    const int32_t workers = processorCount();
    inChild([&] {
        const std::vector<std::string> sample(3, folder.file(numberedName(0, kind.suffix)));
        const double oneDecode = median(oneThreadLoads(sample, cellWidth, cellHeight, CenterCrop));
        auto loader = fixtures::openLoader(folder.path());
        loader->setVisibleItems(VisibleItems{0, 3, 2, 1});
        loader->setTileRequest(fixtures::tileCell(cellWidth, cellHeight, CenterCrop, 1, 0));
        pollUntil(*loader, [&] { return settled(*loader, 0); });
        std::vector<double> latencies;
        // Right clicks on the first tile while the rest of the folder loads.
        while (latencies.size() < 5 && loader->loadedCount() < count - workers) {
            const uint8_t* before = loader->item(0).tile.get();
            const Clock::time_point start = Clock::now();
            loader->stepCrop(0);
            pollUntil(*loader, [&] { return loader->item(0).tile.get() != before; });
            latencies.push_back(secondsSince(start));
        }
        std::printf("Right click while %d %s load, %d workers: one decode %.0f ms\n", count,
                    kind.label, workers, oneDecode * 1e3);
        std::printf("  click to new tile:");
        for (double s : latencies) std::printf(" %.0f", s * 1e3);
        std::printf(" ms; median %.0f ms = %.1f decodes\n", median(latencies) * 1e3,
                    median(latencies) / oneDecode);
        loader.reset();
    });
}

// --- windows first ------------------------------------------------------------------------------

// Seconds for full decodes of the paths, shared out among `threads` threads at worker priority.
double fullDecodes(const std::vector<std::string>& paths, int32_t threads) {
    std::atomic<size_t> next = 0;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> running;
    for (int32_t t = 0; t < threads; ++t) {
        running.emplace_back([&] {
            lowerOwnPriority();
            for (size_t i = next++; i < paths.size(); i = next++) {
                std::string error;
                if (!decodeJpeg(paths[i], error)) fail(paths[i] + ": " + error);
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    return secondsSince(start);
}

void windowsFirst(int count) {
    const Kind& kind = kinds[0];
    const Grid& grid = fourColumns;
    fixtures::TempDir folder("vistrel-windows-bench");
    makeFolder(folder.path(), count, kind.width, kind.height, 1, kind.suffix);
    const int32_t workers = processorCount();
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(folder.file(numberedName(i, kind.suffix)));
    const std::vector<std::string> page(paths.begin(), paths.begin() + std::min(count, 12));
    std::printf("Windows first: %d %ss in Center crop, %s (%d x %d), %d workers\n", count,
                kind.label, grid.label, grid.tileWidth, grid.tileHeight, workers);
    for (int round = 0; round < 2; ++round) {
        inChild([&] {
            const double pagePeer = fullDecodes(page, workers);
            const double folderPeer = fullDecodes(paths, workers);
            std::printf("  full decodes: first page %.2f s, whole folder %.2f img/s\n", pagePeer,
                        count / folderPeer);
        });
        inChild([&] {
            // The peers again in this child, for the ratios; the loader's peak memory is the
            // maximum RSS before them.
            const long before = peakMegabytes();
            auto loader = fixtures::openLoader(folder.path());
            const int32_t items = loader->itemCount();
            const VisibleItems top = grid.rowsFrom(0, items, 1);
            const int32_t pageLast = std::min(top.last, int32_t(page.size()) - 1);
            const Clock::time_point start = Clock::now();
            loader->setVisibleItems(top);
            loader->setTileRequest(
                fixtures::tileCell(grid.tileWidth, grid.tileHeight, CenterCrop, 1, 0));
            pollUntil(*loader, [&] { return allHaveTiles(*loader, 0, pageLast); });
            const double pageSeconds = secondsSince(start);
            pollUntil(*loader, [&] { return allHaveTiles(*loader, 0, items - 1); });
            const double shownSeconds = secondsSince(start);
            pollUntil(*loader, [&] { return !loader->busy(); });
            const double checkedSeconds = secondsSince(start);
            const int32_t tiles = loader->tileCount();
            const long peak = peakMegabytes();
            loader.reset();
            const std::vector<uint8_t> bytes = fixtures::readFile(paths[0]);
            const std::optional<JpegClaim> claim = jpegHeaderClaim(bytes.data(), bytes.size());
            const double claimed = double(bytes.size()) +
                                   double(pixelBlockBytes(kind.width, kind.height)) +
                                   double(claim ? claim->libraryBytes : 0);
            const double bound =
                double(before << 20) +
                double(tiles) * double(pixelBlockBytes(grid.tileWidth, grid.tileHeight)) +
                workers * claimed;
            const double pagePeerHere = fullDecodes(page, workers);
            const double folderPeerHere = fullDecodes(paths, workers);
            std::printf(
                "  first page of %d: %.2f s; %d full decodes on %d threads %.2f s; ratio %.2f "
                "(target >= 2.0)\n",
                pageLast + 1, pageSeconds, int(page.size()), workers, pagePeerHere,
                pagePeerHere / pageSeconds);
            std::printf(
                "  whole folder: every tile shown %.2f img/s (ratio %.2f), every check in %.2f "
                "img/s (ratio %.2f); full-decode limit %.2f img/s (target >= 2.0)\n",
                count / shownSeconds, folderPeerHere / shownSeconds, count / checkedSeconds,
                folderPeerHere / checkedSeconds, count / folderPeerHere);
            std::printf(
                "  peak RSS %ld MiB; bound %.0f MiB (before %ld + %d tiles + %d x claim "
                "%.0f MiB)\n",
                peak, bound / 1048576.0, before, tiles, workers, claimed / 1048576.0);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    returnLargeBlocksToTheSystem();  // as the application does
    const std::string what = argc > 1 ? argv[1] : "all";
    const bool all = what == "all";
    const long argument = argc > 2 ? std::atol(argv[2]) : 0;
    if (all || what == "throughput") throughput(argument > 0 ? int(argument) : 10);
    if (all || what == "memory") memory(argument > 0 && !all ? uint64_t(argument) : 0);
    if (what == "memory-24mp")
        bigPhotoMemory(argument > 0 ? uint64_t(argument) : 0, argc > 3 ? argv[3] : "");
    if (all || what == "jump") jump();
    if (all || what == "crop") crop();
    if (all || what == "windows") windowsFirst(argument > 0 && !all ? int(argument) : 40);
    return 0;
}

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "collection/thumb_item.h"

// The items of one open folder and the threads that make their tiles: one worker per processor
// (below-normal priority) plus one thread for crop requests. Every operation is called on the
// user-interface thread, which is also the only thread that changes items; it may therefore read
// items through item() without the lock.
//
// Order of loading: crop requests first, then the visible items top to bottom, then the items
// beyond the visible page in the direction of the last scroll, nearest first, then the rest,
// nearest first. Tiles are kept within a memory budget: when a new tile would exceed it, the tiles
// farthest in rows from the visible ones are freed first; a visible tile is never freed. A freed
// tile loads again once it is visible (or near enough to fit).
class ThumbLoader;

// Starts the threads, scans the folder; tile width is 0, so nothing loads before setTileParams.
ThumbLoader* createLoader(const std::string& folder);

// What a loader can be made with instead of the machine's defaults (tests and benchmarks).
struct LoaderOptions {
    // Worker threads and decode slots; 0 or less: one per processor.
    int32_t workerCount = 0;
    // Makes one tile as loadTile does, on several threads at once; empty: loadTile.
    std::function<bool(ThumbItem&)> load;
    // Starts one thread, the workers first and the crop request thread last; empty: std::thread.
    // It may throw std::system_error as std::thread does: the loader then runs without that thread.
    // With no worker the crop request thread also walks the items; with no crop request thread the
    // workers serve the crop requests ahead of their next item; with neither nothing loads.
    std::function<std::thread(std::function<void()>)> startThread;
    // Bytes of tiles kept at most; 0: defaultTileBudget(). Never below three screens' worth.
    uint64_t tileBudget = 0;
};
ThumbLoader* createLoader(const std::string& folder, const LoaderOptions& options);

// A quarter of the physical memory (1 GiB when the system does not say).
uint64_t defaultTileBudget();

// Stops and joins every thread and frees everything. Null does nothing. Running loads finish
// first; their results are dropped.
void destroyLoader(ThumbLoader* loader);

// Width and height are one grid cell in screen pixels; the crop modes divide them by pixelZoom.
// Always drops every tile and queues every item again.
void setTileParams(ThumbLoader& loader, int32_t tileWidth, int32_t tileHeight, uint32_t viewMode,
                   int32_t pixelZoom, int32_t cornerOffset);

// Whether pictures are turned upright as their orientation tag asks (on when a loader starts).
// Always drops every tile and queues every item again; setTileParams keeps the value.
void setAutoRotate(ThumbLoader& loader, bool autoRotate);

// The items that the grid shows: whole rows, first to last index. Called whenever the grid
// scrolls, resizes or lays out again; cheap, and starts no new generation.
struct VisibleItems {
    int32_t first = 0;
    int32_t last = -1;      // below first: nothing is visible
    int32_t columns = 1;    // items per row: distances are counted in rows
    int32_t direction = 1;  // of the last scroll: 1 toward the end of the list, -1 toward the start
    bool operator==(const VisibleItems&) const = default;
};
void setVisibleItems(ThumbLoader& loader, const VisibleItems& visible);

// Installs every waiting result made with the current parameters, newest first, matched to its
// item by path. True when at least one was installed.
bool poll(ThumbLoader& loader);
// Raises the item's cropStep and queues it ahead of the workers.
void stepCrop(ThumbLoader& loader, int32_t index);
// Frees the item and its tile; later items move down by one. A load running for it finishes and
// its result is dropped.
void removeItem(ThumbLoader& loader, int32_t index);
// Puts an item (its tile is not kept) at index, clamped to the list; later items move up by one.
// False, and nothing changes, when an item with the same path is already in the list.
bool insertItem(ThumbLoader& loader, int32_t index, ThumbItem item);
// Pausing stops new loads from starting and returns at once; loads already running finish and
// hand over as usual. Resuming lets loads start again.
void setPaused(ThumbLoader& loader, bool paused);

int32_t itemCount(const ThumbLoader* loader);
// Items loaded at least once with the current parameters: it climbs to the number of loadable
// items and stays there while far tiles are freed and loaded again. Failures do not count.
int32_t loadedCount(const ThumbLoader* loader);
// Items that hold a tile now.
int32_t tileCount(const ThumbLoader* loader);
const ThumbItem& item(const ThumbLoader& loader, int32_t index);
// The loader's current parameters (after the zoom division), for tests and painting checks.
TileParams tileParams(const ThumbLoader& loader);
// The tile budget in force now, in bytes: the configured one, or three screens' worth of the
// current tile size when that is more.
uint64_t tileBudget(const ThumbLoader& loader);
// Finished loads waiting for the next poll (tests and benchmarks).
int32_t waitingResults(const ThumbLoader& loader);

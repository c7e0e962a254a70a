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
};
ThumbLoader* createLoader(const std::string& folder, const LoaderOptions& options);

// Stops and joins every thread and frees everything. Null does nothing. Must not be paused.
void destroyLoader(ThumbLoader* loader);

// Width and height are one grid cell in screen pixels; the crop modes divide them by pixelZoom.
// Always drops every tile and queues every item again.
void setTileParams(ThumbLoader& loader, int32_t tileWidth, int32_t tileHeight, uint32_t viewMode,
                   int32_t pixelZoom, int32_t cornerOffset);
// Installs every waiting result made with the current parameters, newest first. True when at
// least one was installed.
bool poll(ThumbLoader& loader);
// Raises the item's cropStep and queues it ahead of the workers.
void stepCrop(ThumbLoader& loader, int32_t index);
// Frees the item and its tile; later items move down by one.
void removeItem(ThumbLoader& loader, int32_t index);
// Pausing returns once no load runs and none can start; resuming lets them run again.
void setPaused(ThumbLoader& loader, bool paused);

int32_t itemCount(const ThumbLoader* loader);
int32_t loadedCount(const ThumbLoader* loader);
const ThumbItem& item(const ThumbLoader& loader, int32_t index);
// The loader's current parameters (after the zoom division), for tests and painting checks.
TileParams tileParams(const ThumbLoader& loader);

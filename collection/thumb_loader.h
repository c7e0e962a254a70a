#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collection/loading_order.h"
#include "collection/thumb_item.h"

namespace vistrel {

struct LoaderState;

// What a loader can be made with instead of the machine's defaults (tests and benchmarks).
struct LoaderOptions {
    // Worker threads and decode slots; 0 or less: one per processor.
    int32_t workerCount = 0;
    // Makes one tile as loadTile does, on several threads at once; empty: loadTile with
    // RestCheck::Later.
    std::function<bool(ThumbItem&)> load;
    // Checks the rest of the file of a tile that showed with restUnchecked, as checkTileRest does;
    // empty: checkTileRest.
    std::function<bool(ThumbItem&)> checkRest;
    // Starts one thread, the workers first and the crop request thread last; empty: std::thread.
    // It may throw std::system_error as std::thread does: the loader then runs without that thread.
    // With no worker the crop request thread also walks the items; with no crop request thread the
    // workers serve the crop requests ahead of their next item; with neither nothing loads.
    std::function<std::thread(std::function<void()>)> startThread;
    // Bytes of tiles kept at most; 0: defaultTileBudget(). Never below three screens' worth.
    uint64_t tileBudget = 0;
    // Runs on a loading thread, outside the loader's lock, whenever a result is handed over to a
    // list that was empty: the user-interface layer turns it into one queued call of poll.
    std::function<void()> resultsWaiting;
};

// The items of one open folder and the threads that make their tiles: one worker per processor
// (below-normal priority) plus one thread for crop requests. Every operation is called on the
// user-interface thread, which is also the only thread that changes items; it may therefore read
// items through item() without the lock.
//
// Order of loading: crop requests first, then the visible items top to bottom, then the items
// beyond the visible page in the direction of the last scroll, nearest first, then the rest,
// nearest first; side work (setSideWork) goes first or after the visible items. A JPEG tile
// shows as soon as its windows (or its covering EXIF thumbnail) are decoded; the rest of its file
// is checked for damage after the tiles within a screen of the visible rows and before those
// farther away, nearest first, and a damaged file's tile is then replaced by what the full decode
// makes of it. Tiles are kept within a memory budget: when a new tile would exceed it, the tiles
// farthest in rows from the visible ones are freed first; a visible tile is never freed. A freed
// tile loads again once it is visible (or near enough to fit).
class ThumbLoader {
public:
    // Starts the threads with the items of a scanned folder; the tile width is 0, so nothing
    // loads before setTileRequest.
    explicit ThumbLoader(std::vector<ThumbItem> items, const LoaderOptions& options = {});
    // Stops and joins every thread and frees everything. Running loads finish first; their
    // results are dropped.
    ~ThumbLoader();
    // The threads hold the loader's address.
    ThumbLoader(const ThumbLoader&) = delete;
    ThumbLoader& operator=(const ThumbLoader&) = delete;

    // cell.tileWidth and tileHeight are one grid cell in screen pixels; the crop modes divide them
    // by pixelZoom. cropStep is the item's own and autoRotate is kept as setAutoRotate left it.
    // Always drops every tile and queues every item again.
    void setTileRequest(const TileRequest& cell);
    // Whether pictures are turned upright as their orientation tag asks (on when a loader
    // starts). Always drops every tile and queues every item again.
    void setAutoRotate(bool autoRotate);
    // Called whenever the grid scrolls, resizes or lays out again; cheap, and starts no new
    // generation.
    void setVisibleItems(const VisibleItems& visible);

    // Installs every waiting result made for what its item asks now (the current parameters and
    // the item's crop step), newest first, matched to its item by path. True when at least one
    // was installed.
    bool poll();
    // Whether a load is queued, running or waiting for poll: while false, nothing will arrive
    // until the parameters, the view or the items change.
    bool busy() const;

    // Raises the item's cropStep and queues it ahead of the workers.
    void stepCrop(int32_t index);
    // Frees the item and its tile; later items move down by one. A load running for it finishes
    // and its result is dropped.
    void removeItem(int32_t index);
    // Puts an item (its tile is not kept) at index, clamped to the list; later items move up by
    // one. False, and nothing changes, when an item with the same path is already in the list.
    bool insertItem(int32_t index, ThumbItem item);
    // The same for many items in one pass over the list, however many there are: removeItems
    // takes indices of the current list, ascending; insertItems takes the items' final places,
    // ascending, skips an item whose path is already listed and returns the places of those
    // that came in.
    void removeItems(const std::vector<int32_t>& ascending);
    std::vector<int32_t> insertItems(std::vector<std::pair<int32_t, ThumbItem>> ascending);
    // Pausing stops new loads from starting and returns at once; loads already running finish and
    // hand over as usual. Resuming lets loads start again.
    void setPaused(bool paused);

    // Only the user-interface thread changes items, so it reads them without the lock.
    int32_t itemCount() const;
    const ThumbItem& item(int32_t index) const;
    // Items loaded at least once with the current parameters: it climbs to the number of loadable
    // items and stays there while far tiles are freed and loaded again. Failures do not count, nor
    // does an item whose load fails after it counted.
    int32_t loadedCount() const;
    // Items that hold a tile now.
    int32_t tileCount() const;
    // Of those, the tiles whose file's rest is still to be checked for damage. They count as
    // loaded meanwhile; one whose file then fails to decode leaves loadedCount.
    int32_t uncheckedCount() const;
    // The current parameters (after the zoom division; cropStep 0).
    TileRequest tileRequest() const;
    // The tile budget in force now, in bytes: the configured one less what side work holds, or
    // three screens' worth of the current tile size when that is more.
    uint64_t tileBudget() const;
    // Finished loads waiting for the next poll (tests and benchmarks).
    int32_t waitingResults() const;

    // Work beside the tiles (the loupe's pictures), most urgent first, replacing the tasks not yet
    // started: the newest request wins; a task running finishes. The workers take a task ahead of
    // every tile when aheadOfTiles is set (the loupe is shown), else after the visible tiles. A
    // task runs once, outside the loader's lock, in a decode slot. heldBytes is what the side work
    // keeps; it is read whenever the budget is judged, so the tiles get the budget less those bytes
    // (never below three screens' worth), and the farthest tiles beyond that are freed here.
    void setSideWork(std::vector<std::function<void()>> tasks, bool aheadOfTiles,
                     std::shared_ptr<const std::atomic<uint64_t>> heldBytes);
    // What side work may keep at most: half the configured tile budget.
    uint64_t sideBudget() const;
    // Side tasks not started yet (tests).
    int32_t waitingSideTasks() const;

private:
    std::unique_ptr<LoaderState> state_;
};

}  // namespace vistrel

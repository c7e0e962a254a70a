#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "collection/loading_order.h"
#include "collection/thumb_item.h"

namespace vistrel {

// What the user-interface thread and the loading threads of one ThumbLoader share; only the
// loader's own files include this.

// A loader starts with a tile width of 0: nothing loads before setTileRequest.
constexpr TileRequest initialParams{};

// The workers, one per decode slot and below normal priority, and the one crop request thread.
enum class ThreadKind { Worker, CropRequests };

// What the crop request thread is doing; Absent when it could not start: the workers then serve
// the crop requests.
enum class CropThread { Idle, Loading, Absent };

// One item with what the loader knows about its loads. Generations are compared with the
// loader's: a mark from an older generation means nothing.
struct ItemRecord {
    ThumbItem item;
    int32_t index = 0;               // position in the list, kept current
    int32_t takenGeneration = -1;    // a worker's load of it is out
    int32_t failedGeneration = -1;   // its load failed: not taken again
    int32_t countedGeneration = -1;  // counted in loadedCount
    int32_t soundGeneration = -1;    // the rest of its file was read and found sound
};

// Records with a tile, in list order. Removal and insertion renumber the records but never
// change their relative order, so the set stays sorted.
struct ByListIndex {
    bool operator()(const ItemRecord* a, const ItemRecord* b) const { return a->index < b->index; }
};

// A load travelling between threads: it goes out without a tile and comes back owning the one
// it made, if any.
struct LoadJob {
    ThumbItem item;
    int32_t generation = 0;
    bool cropRequest = false;
    bool restCheck = false;  // checkTileRest for a tile shown before the rest of its file was read
    bool sound = false;      // what the rest check found: the tile shown stands
    std::function<void()> sideTask;  // set: side work instead of a tile
};

// One loader: its items and what its threads share, behind one lock.
struct LoaderState {
    explicit LoaderState(int32_t slots) : freeSlots(slots), workerCount(slots) {}

    // Guards the fields from here to the blank line.
    mutable std::mutex lock;
    std::condition_variable wake;  // work, a free decode slot, a resume or the stop
    std::vector<std::unique_ptr<ItemRecord>> items;
    std::unordered_map<std::string, ItemRecord*> byPath;
    std::set<ItemRecord*, ByListIndex> withTile;
    // Of those, the tiles whose file's rest is still to be checked and whose check is not out.
    std::set<ItemRecord*, ByListIndex> restOwed;
    std::vector<LoadJob> results;
    std::deque<LoadJob> requests;
    int32_t loadedCount = 0;
    int32_t inFlight = 0;  // workers' loads of this generation not yet polled
    TileRequest params = initialParams;
    VisibleItems visible;
    LoadingWalk walk;
    bool stopping = false;
    bool paused = false;
    // Set without the lock by the destructor: decodes running then give up at their next check.
    std::atomic<bool> cancelDecodes{false};
    int32_t generation = 0;
    int32_t freeSlots;
    CropThread cropThread = CropThread::Idle;
    // No worker started: the crop request thread walks the items too. Set before any thread is
    // first woken.
    bool noWorkers = false;

    int32_t workerCount;  // decode slots, and the workers asked for
    uint64_t configuredBudget = 0;
    std::function<bool(ThumbItem&)> load;
    std::function<bool(ThumbItem&)> checkRest;
    std::function<void()> resultsWaiting;
    std::vector<std::thread> workers;  // the ones that started
    std::thread priorityThread;        // not joinable when it could not start

    // Side work (setSideWork), under the lock too.
    std::deque<std::function<void()>> sideTasks;
    bool sideAhead = false;
    std::shared_ptr<const std::atomic<uint64_t>> sideBytes;
};

// What the item asks for now: the loader's parameters with the item's own crop step.
TileRequest requestFor(const TileRequest& params, int32_t cropStep);

// The rest runs under the loader's lock: the order of loading and the budget applied to the list.
uint64_t tileBytes(const LoaderState& loader);
ViewRows viewOf(const LoaderState& loader);
// The budget in force now (see ThumbLoader::tileBudget).
uint64_t budgetOf(const LoaderState& loader);
// The held tile freed first when room is needed; none when every tile held is visible.
ItemRecord* farthestHeldTile(const LoaderState& loader);
// The tile whose rest check is owed nearest the visible rows, or none.
ItemRecord* nearestOwedCheck(const LoaderState& loader);

}  // namespace vistrel

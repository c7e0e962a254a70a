#include "collection/loader_threads.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>

#include "pipeline/decode_cancel.h"
#include "platform/thread_priority.h"

namespace vistrel {

namespace {

// Below normal: enough for the user-interface thread to win the processor whenever it wants it.
constexpr int workerNiceSteps = 4;

bool needsLoad(const LoaderState& loader, const ItemRecord& record) {
    return !record.item.tile && record.failedGeneration != loader.generation &&
           record.takenGeneration != loader.generation;
}

ItemRecord* recordAt(LoaderState& loader, std::optional<int32_t> index) {
    return index ? loader.items[size_t(*index)].get() : nullptr;
}

// The next visible item to load; none moves the walk on beyond the visible items.
ItemRecord* nextVisibleItem(LoaderState& loader) {
    return recordAt(loader, loader.walk.nextVisible(viewOf(loader), [&](int32_t index) {
        return needsLoad(loader, *loader.items[size_t(index)]);
    }));
}

// The next item of the order of loading within the budget, or none. Nothing changes the tiles
// held while the walk runs, so the budget is judged once. While rest checks are owed, the walk
// ends at the items beyond the nearby rows: the checks go first, and the walk restarts as their
// results come in.
ItemRecord* nextItem(LoaderState& loader) {
    const ViewRows view = viewOf(loader);
    const uint64_t bytes = tileBytes(loader);
    const uint64_t budget = budgetOf(loader);
    const uint64_t tilesAfter = loader.withTile.size() + uint64_t(std::max(loader.inFlight, 0)) + 1;
    const ItemRecord* far = farthestHeldTile(loader);
    const std::optional<int32_t> farthest = far ? std::optional(far->index) : std::nullopt;
    return recordAt(
        loader, loader.walk.next(
                    view, static_cast<int32_t>(loader.items.size()),
                    [&](int32_t index) { return needsLoad(loader, *loader.items[size_t(index)]); },
                    [&](int32_t index) {
                        if (!loader.restOwed.empty() && !nearby(view, index)) return false;
                        return admits(view, index, tilesAfter, bytes, budget, farthest);
                    }));
}

// While the loupe is shown its most urgent picture is what the user waits for: the crop request
// thread (normal priority) takes it whenever free, and the workers leave it a slot. Only when both
// kinds of thread run.
bool loupeOnCropThread(const LoaderState& loader) {
    return loader.sideAhead && loader.cropThread != CropThread::Absent && !loader.noWorkers;
}

// The front side task waits for the crop request thread, which is free to take it.
bool sideFrontWaits(const LoaderState& loader) {
    return loupeOnCropThread(loader) && loader.cropThread == CropThread::Idle &&
           !loader.sideTasks.empty();
}

// Slots the workers leave free: one while a crop request or the loupe's front picture waits for
// the crop request thread.
int32_t reservedSlots(const LoaderState& loader) {
    const bool requestWaits = !loader.requests.empty() && loader.cropThread == CropThread::Idle;
    return requestWaits || sideFrontWaits(loader) ? 1 : 0;
}

void occupySlot(LoaderState& loader, ThreadKind kind) {
    --loader.freeSlots;
    if (kind == ThreadKind::CropRequests) loader.cropThread = CropThread::Loading;
}

void releaseSlot(LoaderState& loader, ThreadKind kind) {
    ++loader.freeSlots;
    if (kind == ThreadKind::CropRequests) loader.cropThread = CropThread::Idle;
    loader.wake.notify_all();
}

void takeSideTask(LoaderState& loader, size_t position, LoadJob& job) {
    const auto task = loader.sideTasks.begin() + std::ptrdiff_t(position);
    job.sideTask = std::move(*task);
    loader.sideTasks.erase(task);
}

void takeItem(LoaderState& loader, ItemRecord& record, LoadJob& job) {
    record.takenGeneration = loader.generation;
    ++loader.inFlight;
    job.item = record.item.withoutTile();
    job.generation = loader.generation;
    job.cropRequest = false;
}

// The rest check nearest the view, once no tile is to load ahead of it.
bool takeRestCheck(LoaderState& loader, LoadJob& job) {
    ItemRecord* record = nearestOwedCheck(loader);
    if (!record) return false;
    loader.restOwed.erase(record);
    job.item = record->item.withoutTile();
    job.generation = loader.generation;
    job.cropRequest = false;
    job.restCheck = true;
    return true;
}

// For a thread that serves items: a side task, the next item of the order of loading or a rest
// check; the visible items go ahead of side work unless the loupe is shown, and the front side
// task is left to the crop request thread while it waits for it.
bool takeItemOrSideTask(LoaderState& loader, LoadJob& job) {
    const bool hasTiles = loader.params.tileWidth != 0;
    ItemRecord* record = hasTiles && !loader.sideAhead ? nextVisibleItem(loader) : nullptr;
    const size_t skipped = sideFrontWaits(loader) ? 1 : 0;
    if (!record && loader.sideTasks.size() > skipped) {
        takeSideTask(loader, skipped, job);
        return true;
    }
    if (!hasTiles) return false;
    if (!record) record = nextItem(loader);
    if (!record) return takeRestCheck(loader, job);
    takeItem(loader, *record, job);
    return true;
}

// A crop request first where this thread serves them, else side work or the next item, each with
// a decode slot.
bool takeJob(LoaderState& loader, ThreadKind kind, LoadJob& job) {
    if (loader.paused || loader.freeSlots < 1) return false;
    const bool cropThread = kind == ThreadKind::CropRequests;
    const bool servesRequests = cropThread || loader.cropThread == CropThread::Absent;
    const bool servesItems = !cropThread || loader.noWorkers;
    if (servesRequests && !loader.requests.empty()) {
        job = std::move(loader.requests.front());
        loader.requests.pop_front();
    } else if (cropThread && loupeOnCropThread(loader)) {
        if (loader.sideTasks.empty()) return false;
        takeSideTask(loader, 0, job);
    } else if (!servesItems || loader.freeSlots <= reservedSlots(loader) ||
               !takeItemOrSideTask(loader, job)) {
        return false;
    }
    if (!job.sideTask) job.item.request = requestFor(loader.params, job.item.request.cropStep);
    occupySlot(loader, kind);
    return true;
}

void runLoad(LoaderState& loader, LoadJob& job) {
    if (job.restCheck) {
        job.sound = loader.checkRest(job.item);
        if (!job.sound && job.item.tile) job.item.errorText.clear();
        return;
    }
    if (loader.load(job.item)) {
        job.item.errorText.clear();  // an image that loads now no longer shows an old failure
    } else {
        job.item.tile.reset();
    }
}

// Runs with the lock released and returns with it held, the slot given back.
void runSideTask(LoaderState& loader, ThreadKind kind, std::unique_lock<std::mutex>& guard,
                 LoadJob& job) {
    job.sideTask();
    job.sideTask = nullptr;  // what the task holds goes before the lock is taken
    guard.lock();
    releaseSlot(loader, kind);
}

void threadMain(LoaderState& loader, ThreadKind kind) {
    if (kind == ThreadKind::Worker) lowerThreadPriority(workerNiceSteps);
    const DecodeCancelScope cancel(loader.cancelDecodes);
    std::unique_lock guard(loader.lock);
    for (;;) {
        if (loader.stopping) return;
        LoadJob job;
        if (!takeJob(loader, kind, job)) {
            loader.wake.wait(guard);
            continue;
        }
        guard.unlock();
        if (job.sideTask) {
            runSideTask(loader, kind, guard, job);
            continue;
        }
        runLoad(loader, job);
        guard.lock();
        const bool first = loader.results.empty();
        loader.results.push_back(std::move(job));
        releaseSlot(loader, kind);
        if (first && loader.resultsWaiting) {
            // Set before the threads start and never changed: read without the lock.
            guard.unlock();
            loader.resultsWaiting();
            guard.lock();
        }
    }
}

}  // namespace

std::thread startLoaderThread(LoaderState& loader, ThreadKind kind, const LoaderOptions& options) {
    std::function<void()> body = [&loader, kind] { threadMain(loader, kind); };
    try {
        return options.startThread ? options.startThread(std::move(body))
                                   : std::thread(std::move(body));
    } catch (const std::system_error&) {
        return std::thread();
    }
}

}  // namespace vistrel

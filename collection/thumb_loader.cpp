#include "collection/thumb_loader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collection/loader_state.h"
#include "collection/loader_threads.h"
#include "pipeline/formats/raw.h"
#include "platform/processor_count.h"

namespace vistrel {

using enum ViewMode;

// The user-interface thread's side of the loader; what the loading threads do is in
// loader_threads.cpp, the order and the budget they follow in loading_order.cpp.

namespace {

void restartWalk(LoaderState& loader) {
    loader.walk.restart(viewOf(loader));
}

void dropTile(LoaderState& loader, ItemRecord& record) {
    if (!record.item.tile) return;
    loader.withTile.erase(&record);
    loader.restOwed.erase(&record);
    record.item.tile.reset();
}

// Frees the farthest tiles until one more fits. False when that would free a tile as near as the
// record's own: the record then goes without one. A visible record always gets its tile.
bool makeRoom(LoaderState& loader, const ItemRecord& record) {
    const ViewRows view = viewOf(loader);
    const uint64_t bytes = tileBytes(loader);
    const uint64_t budget = budgetOf(loader);
    while ((loader.withTile.size() + 1) * bytes > budget) {
        ItemRecord* far = farthestHeldTile(loader);
        if (!far || !givesWay(view, far->index, record.index))
            return rowDistance(view, record.index) == 0;
        dropTile(loader, *far);
    }
    return true;
}

// Returns true when the result was installed into its item.
bool install(LoaderState& loader, LoadJob& result, bool& roomFreed) {
    const bool walked = !result.cropRequest && !result.restCheck;
    if (walked && result.generation == loader.generation) --loader.inFlight;
    const auto found = loader.byPath.find(result.item.path);
    if (found == loader.byPath.end()) {
        roomFreed = true;
        return false;
    }
    ItemRecord& record = *found->second;
    if (walked && record.takenGeneration == result.generation) record.takenGeneration = -1;
    // A crop step raised while this load ran makes it stale: the request for the new step follows.
    if (result.item.request != requestFor(loader.params, record.item.request.cropStep))
        return false;
    if (result.restCheck && result.sound) {
        // The file does not change between generations: a tile loaded again later is sound too.
        record.soundGeneration = loader.generation;
        record.item.restUnchecked = false;
        loader.restOwed.erase(&record);
        return true;
    }
    // A damaged file's rest check carries the full load's tile or text, installed as a load.

    const bool hadTile = static_cast<bool>(record.item.tile);
    const bool loaded = static_cast<bool>(result.item.tile);
    if (loaded && !hadTile && !makeRoom(loader, record)) {
        result.item.tile.reset();
        roomFreed = true;
    }
    if (hadTile && !result.item.tile) loader.withTile.erase(&record);
    record.item = std::move(result.item);  // every field, the tile included
    if (record.item.tile) loader.withTile.insert(&record);
    if (!loaded) {
        record.failedGeneration = loader.generation;
        // A tile shown before its file's damage was found counted; the file's text does not.
        if (record.countedGeneration == loader.generation) {
            record.countedGeneration = -1;
            --loader.loadedCount;
        }
    } else if (record.countedGeneration != loader.generation) {
        record.countedGeneration = loader.generation;
        ++loader.loadedCount;
    }
    if (record.item.restUnchecked && record.soundGeneration == loader.generation)
        record.item.restUnchecked = false;
    if (record.item.tile && record.item.restUnchecked)
        loader.restOwed.insert(&record);
    else
        loader.restOwed.erase(&record);
    return true;
}

// Drops every tile and starts a new generation, with new parameters when given: stored under the
// same lock, so that no worker takes a job with them in the old generation.
void requeueAll(LoaderState& loader, const TileRequest* params = nullptr) {
    {
        std::lock_guard guard(loader.lock);
        if (params) loader.params = *params;
        for (ItemRecord* record : loader.withTile) record->item.tile.reset();
        loader.withTile.clear();
        loader.restOwed.clear();
        ++loader.generation;
        loader.loadedCount = 0;
        loader.inFlight = 0;
        restartWalk(loader);
    }
    loader.wake.notify_all();
}

}  // namespace

ThumbLoader::ThumbLoader(std::vector<ThumbItem> scanned, const LoaderOptions& options) {
    const int32_t workerCount = options.workerCount > 0 ? options.workerCount : processorCount();
    state_ = std::make_unique<LoaderState>(workerCount);
    LoaderState* loader = state_.get();
    loader->load = options.load ? options.load
                                : [](ThumbItem& item) { return loadTile(item, RestCheck::Later); };
    loader->checkRest = options.checkRest ? options.checkRest : checkTileRest;
    loader->resultsWaiting = options.resultsWaiting;
    loader->configuredBudget = options.tileBudget > 0 ? options.tileBudget : defaultTileBudget();
    prepareRawDecoding();  // before the threads start

    // A thread that cannot start is done without; the others cover its work (see LoaderOptions).
    loader->workers.reserve(static_cast<size_t>(workerCount));
    for (int32_t i = 0; i < workerCount; ++i) {
        std::thread worker = startLoaderThread(*loader, ThreadKind::Worker, options);
        if (worker.joinable()) loader->workers.push_back(std::move(worker));
    }
    loader->priorityThread = startLoaderThread(*loader, ThreadKind::CropRequests, options);
    {
        std::lock_guard guard(loader->lock);
        loader->noWorkers = loader->workers.empty();
        if (!loader->priorityThread.joinable()) loader->cropThread = CropThread::Absent;
        loader->params = initialParams;
    }

    std::vector<std::unique_ptr<ItemRecord>> records;
    records.reserve(scanned.size());
    for (ThumbItem& item : scanned) {
        auto record = std::make_unique<ItemRecord>();
        record->item = std::move(item);
        record->index = static_cast<int32_t>(records.size());
        records.push_back(std::move(record));
    }
    {
        std::lock_guard guard(loader->lock);
        for (auto& record : records) {
            record->item.request = requestFor(loader->params, record->item.request.cropStep);
            loader->byPath.emplace(record->item.path, record.get());
        }
        loader->items = std::move(records);
    }
    requeueAll(*loader);
}

ThumbLoader::~ThumbLoader() {
    LoaderState* loader = state_.get();
    {
        std::lock_guard guard(loader->lock);
        loader->stopping = true;
    }
    // A hostile file can take seconds to fail; nobody waits for its tile now.
    loader->cancelDecodes = true;
    loader->wake.notify_all();
    for (std::thread& worker : loader->workers) worker.join();
    if (loader->priorityThread.joinable()) loader->priorityThread.join();
    // Items, results and requests free their own tiles with the state.
}

void ThumbLoader::setTileRequest(const TileRequest& cell) {
    TileRequest params = cell;
    // The crop modes copy pixels 1:1 into a tile the zoom times smaller; the grid enlarges it.
    if (isOneToOne(params.viewMode)) {
        const int32_t zoom = std::max(params.pixelZoom, 1);
        params.tileWidth /= zoom;
        params.tileHeight /= zoom;
        params.pixelZoom = zoom;
    } else {
        params.pixelZoom = 1;  // a thumbnail is the same at every zoom
    }
    params.cropStep = 0;
    params.autoRotate = tileRequest().autoRotate;
    requeueAll(*state_, &params);
}

void ThumbLoader::setAutoRotate(bool autoRotate) {
    TileRequest params = tileRequest();
    params.autoRotate = autoRotate;
    requeueAll(*state_, &params);
}

bool ThumbLoader::busy() const {
    const LoaderState& loader = *state_;
    std::lock_guard guard(loader.lock);
    if (!loader.results.empty() || !loader.requests.empty()) return true;
    if (loader.freeSlots < loader.workerCount) return true;
    if (loader.paused || loader.params.tileWidth == 0) return false;
    // Items the walk has not reached yet are still to load, and tiles shown still to check.
    return !loader.walk.done() || !loader.restOwed.empty();
}

void ThumbLoader::setVisibleItems(const VisibleItems& visible) {
    LoaderState& loader = *state_;
    {
        std::lock_guard guard(loader.lock);
        if (visible == loader.visible) return;
        loader.visible = visible;
        restartWalk(loader);
    }
    loader.wake.notify_all();
}

bool ThumbLoader::poll() {
    LoaderState& loader = *state_;
    bool installed = false;
    bool roomFreed = false;
    bool restart = false;
    {
        std::lock_guard guard(loader.lock);
        while (!loader.results.empty()) {
            LoadJob result = std::move(loader.results.back());
            loader.results.pop_back();
            if (install(loader, result, roomFreed)) installed = true;
        }
        // A dropped result leaves room that a farther item may now use. A walk that ended at the
        // budget judged by the tiles then present: a far one installed since may now give way to a
        // nearer item.
        restart = roomFreed || (installed && loader.walk.done());
        if (restart) restartWalk(loader);
    }
    if (restart) loader.wake.notify_all();
    return installed;
}

void ThumbLoader::stepCrop(int32_t index) {
    LoaderState& loader = *state_;
    {
        std::lock_guard guard(loader.lock);
        ThumbItem& target = loader.items[static_cast<size_t>(index)]->item;
        ++target.request.cropStep;
        LoadJob request;
        request.item = target.withoutTile();
        request.generation = loader.generation;
        request.cropRequest = true;
        loader.requests.push_back(std::move(request));
    }
    loader.wake.notify_all();
}

void ThumbLoader::removeItem(int32_t index) {
    removeItems({index});
}

bool ThumbLoader::insertItem(int32_t index, ThumbItem item) {
    std::vector<std::pair<int32_t, ThumbItem>> one;
    one.emplace_back(index, std::move(item));
    return !insertItems(std::move(one)).empty();
}

void ThumbLoader::removeItems(const std::vector<int32_t>& ascending) {
    if (ascending.empty()) return;
    LoaderState& loader = *state_;
    {
        std::lock_guard guard(loader.lock);
        size_t write = 0;
        size_t next = 0;
        for (size_t read = 0; read < loader.items.size(); ++read) {
            // Negative and repeated indices name nothing and are passed over.
            while (next < ascending.size() &&
                   (ascending[next] < 0 || size_t(ascending[next]) < read))
                ++next;
            std::unique_ptr<ItemRecord>& record = loader.items[read];
            if (next < ascending.size() && size_t(ascending[next]) == read) {
                dropTile(loader, *record);
                if (record->countedGeneration == loader.generation) --loader.loadedCount;
                loader.byPath.erase(record->item.path);
                record.reset();
                continue;
            }
            record->index = static_cast<int32_t>(write);
            if (write != read) loader.items[write] = std::move(record);
            ++write;
        }
        loader.items.resize(write);
        // The items that moved into places already walked past are picked up again.
        restartWalk(loader);
    }
    loader.wake.notify_all();
}

std::vector<int32_t> ThumbLoader::insertItems(
    std::vector<std::pair<int32_t, ThumbItem>> ascending) {
    std::vector<int32_t> places;
    if (ascending.empty()) return places;
    LoaderState& loader = *state_;
    {
        std::lock_guard guard(loader.lock);
        std::vector<std::unique_ptr<ItemRecord>> merged;
        merged.reserve(loader.items.size() + ascending.size());
        size_t read = 0;
        const auto append = [&](std::unique_ptr<ItemRecord> record) {
            record->index = static_cast<int32_t>(merged.size());
            merged.push_back(std::move(record));
        };
        for (auto& [index, item] : ascending) {
            if (loader.byPath.count(item.path)) continue;
            const size_t place = size_t(std::max(index, 0));
            while (merged.size() < place && read < loader.items.size())
                append(std::move(loader.items[read++]));
            auto record = std::make_unique<ItemRecord>();
            record->item = std::move(item);
            record->item.tile.reset();
            loader.byPath.emplace(record->item.path, record.get());
            places.push_back(static_cast<int32_t>(merged.size()));
            append(std::move(record));
        }
        while (read < loader.items.size()) append(std::move(loader.items[read++]));
        loader.items = std::move(merged);
        if (!places.empty()) restartWalk(loader);
    }
    if (!places.empty()) loader.wake.notify_all();
    return places;
}

void ThumbLoader::setPaused(bool paused) {
    LoaderState& loader = *state_;
    {
        std::lock_guard guard(loader.lock);
        if (paused == loader.paused) return;
        loader.paused = paused;
    }
    if (!paused) loader.wake.notify_all();
}

int32_t ThumbLoader::itemCount() const {
    return static_cast<int32_t>(state_->items.size());
}

int32_t ThumbLoader::loadedCount() const {
    return state_->loadedCount;
}

int32_t ThumbLoader::uncheckedCount() const {
    int32_t count = 0;
    for (const ItemRecord* record : state_->withTile) count += record->item.restUnchecked ? 1 : 0;
    return count;
}

int32_t ThumbLoader::tileCount() const {
    return static_cast<int32_t>(state_->withTile.size());
}

const ThumbItem& ThumbLoader::item(int32_t index) const {
    return state_->items[static_cast<size_t>(index)]->item;
}

TileRequest ThumbLoader::tileRequest() const {
    std::lock_guard guard(state_->lock);
    return state_->params;
}

uint64_t ThumbLoader::tileBudget() const {
    std::lock_guard guard(state_->lock);
    return budgetOf(*state_);
}

int32_t ThumbLoader::waitingResults() const {
    std::lock_guard guard(state_->lock);
    return static_cast<int32_t>(state_->results.size());
}

void ThumbLoader::setSideWork(std::vector<std::function<void()>> tasks, bool aheadOfTiles,
                              std::shared_ptr<const std::atomic<uint64_t>> heldBytes) {
    LoaderState& loader = *state_;
    std::deque<std::function<void()>> dropped;  // freed outside the lock
    {
        std::lock_guard guard(loader.lock);
        dropped = std::exchange(loader.sideTasks, {std::make_move_iterator(tasks.begin()),
                                                   std::make_move_iterator(tasks.end())});
        loader.sideAhead = aheadOfTiles;
        loader.sideBytes = std::move(heldBytes);
        // Only this thread changes items: the tiles beyond the budget left to them go now.
        const uint64_t bytes = tileBytes(loader);
        while (bytes > 0 && loader.withTile.size() * bytes > budgetOf(loader)) {
            ItemRecord* far = farthestHeldTile(loader);
            if (!far) break;
            dropTile(loader, *far);
        }
        // Room the side work gave back is the tiles' again.
        restartWalk(loader);
    }
    loader.wake.notify_all();
}

uint64_t ThumbLoader::sideBudget() const {
    return state_->configuredBudget / 2;
}

int32_t ThumbLoader::waitingSideTasks() const {
    std::lock_guard guard(state_->lock);
    return static_cast<int32_t>(state_->sideTasks.size());
}

}  // namespace vistrel

#include "collection/thumb_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pipeline/decode_cancel.h"
#include "pipeline/formats/raw.h"
#include "platform/processor_count.h"

namespace vistrel {

using enum ViewMode;

namespace {

constexpr TileRequest initialParams{};
// Below normal: enough for the user-interface thread to win the processor whenever it wants it.
constexpr int workerNiceSteps = 4;
constexpr int lowestNice = 19;
// The budget never holds fewer tiles than this many screens.
constexpr uint64_t screensKept = 3;

enum class ThreadKind { Worker, CropRequests };

// One item with what the loader knows about its loads. Generations are compared with the
// loader's: a mark from an older generation means nothing.
struct Record {
    ThumbItem item;
    int32_t index = 0;               // position in the list, kept current
    int32_t takenGeneration = -1;    // a worker's load of it is out
    int32_t failedGeneration = -1;   // its load failed: not taken again
    int32_t countedGeneration = -1;  // counted in loadedCount
};

// Records with a tile, in list order. Removal and insertion renumber the records but never
// change their relative order, so the set stays sorted.
struct ByIndex {
    bool operator()(const Record* a, const Record* b) const { return a->index < b->index; }
};

// A load travelling between threads: it goes out without a tile and comes back owning the one
// it made, if any.
struct LoadJob {
    ThumbItem item;
    int32_t generation = 0;
    bool cropRequest = false;
    std::function<void()> sideTask;  // set: side work instead of a tile
};

// Where the workers are in the order of loading since the view or the generation last changed.
enum class Phase { Visible, Ahead, Behind, Done };

}  // namespace

struct LoaderState {
    explicit LoaderState(int32_t slots) : freeSlots(slots), workerCount(slots) {}

    // Guards the fields from here to the blank line.
    mutable std::mutex lock;
    std::condition_variable wake;  // work, a free decode slot, a resume or the stop
    std::vector<std::unique_ptr<Record>> items;
    std::unordered_map<std::string, Record*> byPath;
    std::set<Record*, ByIndex> withTile;
    std::vector<LoadJob> results;
    std::deque<LoadJob> requests;
    int32_t loadedCount = 0;
    int32_t inFlight = 0;  // workers' loads of this generation not yet polled
    TileRequest params = initialParams;
    VisibleItems visible;
    Phase phase = Phase::Visible;
    int32_t walkNext = 0;
    bool stopping = false;
    bool paused = false;
    // Set without the lock by the destructor: decodes running then give up at their next check.
    std::atomic<bool> cancelDecodes{false};
    int32_t generation = 0;
    int32_t freeSlots;
    // Stand-ins for threads that could not start; set before any thread is first woken.
    bool cropThreadTakesItems = false;
    bool workersTakeRequests = false;
    bool cropThreadLoading = false;

    int32_t workerCount;  // decode slots, and the workers asked for
    uint64_t configuredBudget = 0;
    std::function<bool(ThumbItem&)> load;
    std::function<void()> resultsWaiting;
    std::vector<std::thread> workers;  // the ones that started
    std::thread priorityThread;        // not joinable when it could not start

    // Side work (setSideWork), under the lock too.
    std::deque<std::function<void()>> sideTasks;
    bool sideAhead = false;
    std::shared_ptr<const std::atomic<uint64_t>> sideBytes;
};

namespace {

void lowerOwnPriority() {
    const pid_t thread = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, thread, std::min(nice + workerNiceSteps, lowestNice));
}

// What the item asks for now: the loader's parameters with the item's own crop step.
TileRequest requestFor(const TileRequest& params, int32_t cropStep) {
    TileRequest request = params;
    request.cropStep = cropStep;
    return request;
}

// The rest below runs under the loader's lock.

uint64_t tileBytes(const LoaderState& loader) {
    const TileRequest& p = loader.params;
    if (p.tileWidth < 1 || p.tileHeight < 1) return 0;
    return uint64_t(p.tileWidth) * uint64_t(p.tileHeight) * 4;
}

// The visible range clamped to the list; first > last when nothing is visible.
struct Range {
    int32_t first;
    int32_t last;
};

Range visibleRange(const LoaderState& loader) {
    const int32_t count = static_cast<int32_t>(loader.items.size());
    const int32_t first = std::max(loader.visible.first, 0);
    const int32_t last = std::min(loader.visible.last, count - 1);
    if (first > last) return {0, -1};
    return {first, last};
}

uint64_t budgetOf(const LoaderState& loader) {
    const Range view = visibleRange(loader);
    const uint64_t screen = uint64_t(view.last - view.first + 1) * tileBytes(loader);
    const uint64_t side = loader.sideBytes ? loader.sideBytes->load() : 0;
    const uint64_t share = loader.configuredBudget > side ? loader.configuredBudget - side : 0;
    return std::max(share, screensKept * screen);
}

int32_t columnsOf(const LoaderState& loader) {
    return std::max(loader.visible.columns, 1);
}

// Rows between the item and the visible rows; 0 for a visible item, at least 1 for any other.
int64_t distance(const LoaderState& loader, int32_t index) {
    const Range view = visibleRange(loader);
    const int32_t columns = columnsOf(loader);
    if (view.first > view.last) return int64_t(index / columns) + 1;
    if (index < view.first) return std::max(view.first / columns - index / columns, 1);
    if (index > view.last) return std::max(index / columns - view.last / columns, 1);
    return 0;
}

bool needsLoad(const LoaderState& loader, const Record& record) {
    return !record.item.tile && record.failedGeneration != loader.generation &&
           record.takenGeneration != loader.generation;
}

// The tile freed first when room is needed: the one farthest from the view, which is the first or
// the last in the list. None when no tile is held outside the view.
Record* farthestTile(const LoaderState& loader) {
    if (loader.withTile.empty()) return nullptr;
    Record* low = *loader.withTile.begin();
    Record* high = *loader.withTile.rbegin();
    Record* far = distance(loader, low->index) > distance(loader, high->index) ? low : high;
    return distance(loader, far->index) > 0 ? far : nullptr;
}

// Whether loading the item can keep within the budget without freeing a tile nearer than itself.
bool admits(const LoaderState& loader, const Record& record) {
    const int64_t own = distance(loader, record.index);
    if (own == 0) return true;
    const uint64_t tiles = loader.withTile.size() + uint64_t(std::max(loader.inFlight, 0)) + 1;
    if (tiles * tileBytes(loader) <= budgetOf(loader)) return true;
    const Record* far = farthestTile(loader);
    return far && distance(loader, far->index) > own;
}

void restartWalk(LoaderState& loader) {
    loader.phase = Phase::Visible;
    loader.walkNext = visibleRange(loader).first;
}

// The next visible item to load; none moves the walk on beyond the visible items.
Record* nextVisibleItem(LoaderState& loader) {
    if (loader.phase != Phase::Visible) return nullptr;
    const Range view = visibleRange(loader);
    for (; loader.walkNext <= view.last; ++loader.walkNext) {
        Record& record = *loader.items[size_t(loader.walkNext)];
        if (needsLoad(loader, record)) {
            ++loader.walkNext;
            return &record;
        }
    }
    loader.phase = Phase::Ahead;
    loader.walkNext = loader.visible.direction < 0 ? view.first - 1 : view.last + 1;
    return nullptr;
}

// The next item of the order of loading, or none. An item refused by the budget ends its side of
// the list: every later one on that side is farther still.
Record* nextItem(LoaderState& loader) {
    const int32_t count = static_cast<int32_t>(loader.items.size());
    const Range view = visibleRange(loader);
    const int32_t direction = loader.visible.direction < 0 ? -1 : 1;
    for (;;) {
        switch (loader.phase) {
            case Phase::Visible:
                if (Record* record = nextVisibleItem(loader)) return record;
                break;
            case Phase::Ahead:
            case Phase::Behind: {
                const int32_t step = loader.phase == Phase::Ahead ? direction : -direction;
                for (; loader.walkNext >= 0 && loader.walkNext < count; loader.walkNext += step) {
                    Record& record = *loader.items[size_t(loader.walkNext)];
                    if (!needsLoad(loader, record)) continue;
                    if (!admits(loader, record)) break;
                    loader.walkNext += step;
                    return &record;
                }
                if (loader.phase == Phase::Behind) {
                    loader.phase = Phase::Done;
                } else {
                    loader.phase = Phase::Behind;
                    loader.walkNext = step > 0 ? view.first - 1 : view.last + 1;
                }
                break;
            }
            case Phase::Done:
                return nullptr;
        }
    }
}

// A crop request first where this thread serves them, else the next item, each with a decode
// slot. While a crop request waits for the crop request thread, the workers leave it the next
// free slot.
bool takeJob(LoaderState& loader, ThreadKind kind, LoadJob& job) {
    if (loader.paused || loader.freeSlots < 1) return false;
    const bool servesRequests = kind == ThreadKind::CropRequests || loader.workersTakeRequests;
    const bool servesItems = kind == ThreadKind::Worker || loader.cropThreadTakesItems;
    if (servesRequests && !loader.requests.empty()) {
        job = std::move(loader.requests.front());
        loader.requests.pop_front();
        if (kind == ThreadKind::CropRequests) loader.cropThreadLoading = true;
    } else {
        // While the loupe is shown its most urgent picture is what the user waits for: the crop
        // request thread (normal priority) takes it whenever free, and the workers leave it a slot.
        const bool cropThreadSide =
            loader.sideAhead && !loader.workersTakeRequests && !loader.cropThreadTakesItems;
        if (kind == ThreadKind::CropRequests && cropThreadSide) {
            if (loader.sideTasks.empty()) return false;
            job.sideTask = std::move(loader.sideTasks.front());
            loader.sideTasks.pop_front();
            loader.cropThreadLoading = true;
            --loader.freeSlots;
            return true;
        }
        const bool frontWaits =
            cropThreadSide && !loader.cropThreadLoading && !loader.sideTasks.empty();
        const bool slotReserved = (!loader.requests.empty() && !loader.workersTakeRequests &&
                                   !loader.cropThreadLoading) ||
                                  frontWaits;
        if (!servesItems || loader.freeSlots <= (slotReserved ? 1 : 0)) return false;
        const bool hasTiles = loader.params.tileWidth != 0;
        Record* record = hasTiles && !loader.sideAhead ? nextVisibleItem(loader) : nullptr;
        const size_t side = frontWaits ? 1 : 0;
        if (!record && loader.sideTasks.size() > side) {
            const auto task = loader.sideTasks.begin() + std::ptrdiff_t(side);
            job.sideTask = std::move(*task);
            loader.sideTasks.erase(task);
            --loader.freeSlots;
            return true;
        }
        if (!hasTiles) return false;
        if (!record) record = nextItem(loader);
        if (!record) return false;
        record->takenGeneration = loader.generation;
        ++loader.inFlight;
        job.item = record->item.withoutTile();
        job.generation = loader.generation;
        job.cropRequest = false;
    }
    job.item.request = requestFor(loader.params, job.item.request.cropStep);
    --loader.freeSlots;
    return true;
}

void runLoad(LoaderState& loader, LoadJob& job) {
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
    if (kind == ThreadKind::CropRequests) loader.cropThreadLoading = false;
    ++loader.freeSlots;
    loader.wake.notify_all();
}

void threadMain(LoaderState& loader, ThreadKind kind) {
    if (kind == ThreadKind::Worker) lowerOwnPriority();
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
        if (kind == ThreadKind::CropRequests) loader.cropThreadLoading = false;
        ++loader.freeSlots;
        loader.wake.notify_all();
        if (first && loader.resultsWaiting) {
            // Set before the threads start and never changed: read without the lock.
            guard.unlock();
            loader.resultsWaiting();
            guard.lock();
        }
    }
}

void dropTile(LoaderState& loader, Record& record) {
    if (!record.item.tile) return;
    loader.withTile.erase(&record);
    record.item.tile.reset();
}

// Frees the farthest tiles until one more fits. False when that would free a tile as near as the
// record's own: the record then goes without one. A visible record always gets its tile.
bool makeRoom(LoaderState& loader, const Record& record) {
    const uint64_t bytes = tileBytes(loader);
    const uint64_t budget = budgetOf(loader);
    const int64_t own = distance(loader, record.index);
    while ((loader.withTile.size() + 1) * bytes > budget) {
        Record* far = farthestTile(loader);
        if (!far) return own == 0;
        if (distance(loader, far->index) <= own) return false;
        dropTile(loader, *far);
    }
    return true;
}

// Returns true when the result was installed into its item.
bool install(LoaderState& loader, LoadJob& result, bool& roomFreed) {
    if (!result.cropRequest && result.generation == loader.generation) --loader.inFlight;
    const auto found = loader.byPath.find(result.item.path);
    if (found == loader.byPath.end()) {
        roomFreed = true;
        return false;
    }
    Record& record = *found->second;
    if (!result.cropRequest && record.takenGeneration == result.generation) {
        record.takenGeneration = -1;
    }
    // A crop step raised while this load ran makes it stale: the request for the new step follows.
    if (result.item.request != requestFor(loader.params, record.item.request.cropStep))
        return false;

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
    } else if (record.countedGeneration != loader.generation) {
        record.countedGeneration = loader.generation;
        ++loader.loadedCount;
    }
    return true;
}

// Drops every tile and starts a new generation, with new parameters when given: stored under the
// same lock, so that no worker takes a job with them in the old generation.
void requeueAll(LoaderState& loader, const TileRequest* params = nullptr) {
    {
        std::lock_guard guard(loader.lock);
        if (params) loader.params = *params;
        for (Record* record : loader.withTile) record->item.tile.reset();
        loader.withTile.clear();
        ++loader.generation;
        loader.loadedCount = 0;
        loader.inFlight = 0;
        restartWalk(loader);
    }
    loader.wake.notify_all();
}

std::thread startThread(LoaderState& loader, ThreadKind kind, const LoaderOptions& options) {
    std::function<void()> body = [&loader, kind] { threadMain(loader, kind); };
    try {
        return options.startThread ? options.startThread(std::move(body))
                                   : std::thread(std::move(body));
    } catch (const std::system_error&) {
        return std::thread();
    }
}

}  // namespace

uint64_t defaultTileBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t(1) << 30;
    return uint64_t(pages) * uint64_t(pageSize) / 4;
}

ThumbLoader::ThumbLoader(std::vector<ThumbItem> scanned, const LoaderOptions& options) {
    const int32_t workerCount = options.workerCount > 0 ? options.workerCount : processorCount();
    state_ = std::make_unique<LoaderState>(workerCount);
    LoaderState* loader = state_.get();
    loader->load = options.load ? options.load : loadTile;
    loader->resultsWaiting = options.resultsWaiting;
    loader->configuredBudget = options.tileBudget > 0 ? options.tileBudget : defaultTileBudget();
    prepareRawDecoding();  // before the threads start

    // A thread that cannot start is done without; the others cover its work (see LoaderOptions).
    loader->workers.reserve(static_cast<size_t>(workerCount));
    for (int32_t i = 0; i < workerCount; ++i) {
        std::thread worker = startThread(*loader, ThreadKind::Worker, options);
        if (worker.joinable()) loader->workers.push_back(std::move(worker));
    }
    loader->priorityThread = startThread(*loader, ThreadKind::CropRequests, options);
    {
        std::lock_guard guard(loader->lock);
        loader->cropThreadTakesItems = loader->workers.empty();
        loader->workersTakeRequests = !loader->priorityThread.joinable();
        loader->params = initialParams;
    }

    std::vector<std::unique_ptr<Record>> records;
    records.reserve(scanned.size());
    for (ThumbItem& item : scanned) {
        auto record = std::make_unique<Record>();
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
    // Items the walk has not reached yet are still to load.
    return loader.phase != Phase::Done;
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
        restart = roomFreed || (installed && loader.phase == Phase::Done);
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
            std::unique_ptr<Record>& record = loader.items[read];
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
        std::vector<std::unique_ptr<Record>> merged;
        merged.reserve(loader.items.size() + ascending.size());
        size_t read = 0;
        const auto append = [&](std::unique_ptr<Record> record) {
            record->index = static_cast<int32_t>(merged.size());
            merged.push_back(std::move(record));
        };
        for (auto& [index, item] : ascending) {
            if (loader.byPath.count(item.path)) continue;
            const size_t place = size_t(std::max(index, 0));
            while (merged.size() < place && read < loader.items.size())
                append(std::move(loader.items[read++]));
            auto record = std::make_unique<Record>();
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
            Record* far = farthestTile(loader);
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

#include "culling/folder_undo.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "collection/scan_folder.h"
#include "culling/folder_opening.h"
#include "culling/listing_changes.h"

namespace vistrel {

namespace {

bool sameFolder(const std::string& a, const std::string& b) {
    char first[PATH_MAX], second[PATH_MAX];
    if (realpath(a.c_str(), first) && realpath(b.c_str(), second))
        return std::string(first) == second;
    return a == b;
}

}  // namespace

FolderUndo::FolderUndo(CullingState& state, UndoJob::Clock clock, std::function<void()> imageBack)
    : state_(state),
      job_(state.moveJournalPath, std::move(clock),
           [imageBack = std::move(imageBack)](const std::string&) {
               if (imageBack) imageBack();
           }) {}

FolderUndo::~FolderUndo() {
    if (paused_ && state_.loader) state_.loader->setPaused(false);
}

UndoJob::Status FolderUndo::start() {
    if (state_.moveJournalPath.empty()) return job_.status();
    if (state_.loader && !paused_) {
        for (int32_t i = 0; i < state_.loader->itemCount(); ++i)
            if (state_.selection.contains(i)) marked_.insert(state_.loader->item(i).path);
        // No load runs while files move, as during a move.
        state_.loader->setPaused(true);
        paused_ = true;
    }
    return job_.start();
}

UndoJob::Status FolderUndo::tick() {
    return job_.tick();
}

void FolderUndo::cancel() {
    job_.cancel();
}

bool FolderUndo::listingNeeded() const {
    return !job_.imagesBack().empty() && state_.loader &&
           (sameFolder(state_.folder, job_.folder()) || sameFolder(state_.folder, job_.target()));
}

std::function<ListingChanges()> FolderUndo::listingReader() const {
    std::vector<std::string> openPaths;
    if (state_.loader) {
        openPaths.reserve(size_t(state_.loader->itemCount()));
        for (int32_t i = 0; i < state_.loader->itemCount(); ++i)
            openPaths.push_back(state_.loader->item(i).path);
    }
    return [folder = state_.folder, openPaths = std::move(openPaths)] {
        return listingChanges(openPaths, scanFolder(folder));
    };
}

UndoOutcome FolderUndo::finish(std::optional<ListingChanges> read) {
    if (paused_ && state_.loader) state_.loader->setPaused(false);
    paused_ = false;
    UndoOutcome outcome;
    if (!listingNeeded()) return outcome;
    if (sameFolder(state_.folder, job_.folder()))
        marked_.insert(job_.imagesBack().begin(), job_.imagesBack().end());
    ThumbLoader& loader = *state_.loader;
    ListingChanges changes = read ? std::move(*read) : listingReader()();
    outcome.itemsChanged = true;
    if (!changes.inPlace) {
        openFolder(state_, state_.folder);
        for (int32_t i = 0; i < state_.loader->itemCount(); ++i)
            if (marked_.count(state_.loader->item(i).path)) state_.selection.toggle(i);
        outcome.reopened = true;
        return outcome;
    }
    // One pass each, however many images came back.
    std::reverse(changes.removed.begin(), changes.removed.end());
    loader.removeItems(changes.removed);
    state_.selection.removeIndices(changes.removed);
    std::vector<std::pair<int32_t, ThumbItem>> inserted = std::move(changes.inserted);
    const std::vector<int32_t> places = loader.insertItems(std::move(inserted));
    state_.selection.insertIndices(places);
    for (const int32_t place : places)
        if (marked_.count(loader.item(place).path)) state_.selection.toggle(place);
    return outcome;
}

bool undoAvailable(const CullingState& state) {
    return !state.moveJournalPath.empty() && undoSummary(state.moveJournalPath).images > 0;
}

}  // namespace vistrel

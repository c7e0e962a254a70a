/*
 * Runs an undo job while a folder is open and then brings the open grid in line with the files.
 * Starting remembers the marked paths and pauses the loader, ticks move the job on, and finishing
 * resumes the loader before it applies the new listing and stores the marks.
 */
#include "culling/folder_undo.h"

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "collection/scan_folder.h"
#include "culling/listing_changes.h"
#include "culling/stored_marks.h"

namespace vistrel {

namespace {

// Compares resolved paths, so a symbolic link or a trailing slash does not make one folder look
// like two. If either path cannot be resolved, for instance because it is gone, the plain texts
// decide.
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
    // Covers an undo dropped without finish, which would otherwise leave the loader paused.
    if (paused_ && state_.loader) state_.loader->setPaused(false);
}

UndoJob::Status FolderUndo::start() {
    if (state_.moveJournalPath.empty()) return job_.status();
    if (state_.loader && !paused_) {
        // Taken once, before files move: a second start while paused keeps the first set.
        marked_ = markedPaths(state_);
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
    // Folder and paths are captured by value, so the function touches neither the state nor this
    // object when it runs on another thread.
    return [folder = state_.folder, paths = openPaths(state_)] {
        return listingChanges(paths, scanFolder(folder));
    };
}

UndoOutcome FolderUndo::finish(std::optional<ListingChanges> read) {
    if (paused_ && state_.loader) state_.loader->setPaused(false);
    paused_ = false;
    UndoOutcome outcome;
    if (!listingNeeded()) return outcome;
    // Images that came back into the open folder join the marks to keep. When the open folder is
    // the move's destination they leave the list instead, so nothing is added.
    if (sameFolder(state_.folder, job_.folder()))
        marked_.insert(job_.imagesBack().begin(), job_.imagesBack().end());
    ListingChanges changes = read ? std::move(*read) : listingReader()();
    outcome.itemsChanged = true;
    outcome.reopened = applyListingChanges(state_, std::move(changes), marked_);
    storeMarks(state_);
    return outcome;
}

bool undoAvailable(const CullingState& state) {
    return !state.moveJournalPath.empty() && undoSummary(state.moveJournalPath).available();
}

}  // namespace vistrel

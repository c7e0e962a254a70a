#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/app_state.h"
#include "ui/move_journal.h"

// The destination of "Move selected": the target text made absolute relative to the current
// directory (which follows the open folder). An empty target, or one the full-path rule rejects,
// is refused with a message before anything is created.
bool resolveTarget(const std::string& targetText, std::string& target, std::string& message);
// The first "<folder>/0001", "<folder>/0002", ... (canonical) under which nothing exists yet.
std::string nextNumberedFolder(const std::string& folder);
// The question of the "Confirm Move" dialog.
std::string moveQuestionText(int32_t imageCount, const std::string& target);
// Removes the moved item at index from the loader and from the selection, which then keeps naming
// the same images.
void removeMovedItem(MainWindow& state, int32_t index);

// One move of the selected images into state.target, run in slices by the dialog's timer. Whole
// items move, lowest selected index first; each moved item leaves the loader and the selection.
// The first failure stops the move and keeps what already moved; cancelling between slices leaves
// the images not yet moved in place and selected. With state.moveJournalPath set, the move starts a
// new journal at its first file and records each file there before it moves; a journal that
// cannot be written stops the move before that file.
class MoveJob {
public:
    // Milliseconds of a wrapping 32-bit tick counter.
    using Clock = std::function<uint32_t()>;
    enum class Status { Waiting, Moving, Finished, Failed, Cancelled };

    static constexpr uint32_t sliceMilliseconds = 100;
    static constexpr uint32_t minimumMilliseconds = 500;  // the dialog stays this long after "Yes"

    // itemRemoved runs after every moved item (the caller steps its progress and repaints).
    MoveJob(MainWindow& state, Clock clock, std::function<void()> itemRemoved = {});

    // "Yes": creates every folder along the target. On failure the status is Failed with
    // "Cannot create destination directory:\n%s" and nothing has moved.
    Status start();
    // One slice: moves whole items until the selection is empty or the slice ran over 100 ms.
    // Finished once the selection is empty and at least 500 ms have passed since start.
    Status tick();
    // Stops between slices; further ticks do nothing.
    void cancel();

    Status status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    int32_t movedImages() const { return movedImages_; }

private:
    bool moveItem(int32_t index);
    // Journals the file's move and flushes it before the file moves.
    bool recordIntent(const std::string& file, const std::string& destination, std::string& reason);

    MainWindow& state_;
    Clock clock_;
    std::function<void()> itemRemoved_;
    Status status_ = Status::Waiting;
    std::string errorText_;
    uint32_t moveStart_ = 0;
    int32_t movedImages_ = 0;
    std::unique_ptr<MoveJournalWriter> journal_;
    int32_t journalEntries_ = 0;
};

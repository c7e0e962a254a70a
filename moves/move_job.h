#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "moves/move_journal.h"

namespace vistrel {

// The destination of "Move selected": the target text made absolute relative to the current
// directory (which follows the open folder). An empty target, one the full-path rule rejects, or
// a file in the folder's place is refused with a message before anything is created.
bool resolveTarget(const std::string& targetText, std::string& target, std::string& message);
// The first "<folder>/0001", "<folder>/0002", ... (canonical) under which nothing exists yet.
std::string nextNumberedFolder(const std::string& folder);
// The question of the "Confirm Move" dialog.
// The sidecars are named only when some go along.
std::string moveQuestionText(int32_t imageCount, int32_t sidecarCount, const std::string& target);

// The images a move takes, in the order they go, as the open folder gives them.
class MoveQueue {
public:
    virtual ~MoveQueue() = default;
    // The files of the next image: the image first, then the sidecars that go with it. Empty
    // when no image is left.
    virtual std::vector<std::string> nextFiles() = 0;
    // Every file nextFiles gave has moved: the image leaves the folder.
    virtual void imageMoved() = 0;
    // A slice of the move is over: the place to catch up, in one pass, with every image that
    // moved in it.
    virtual void sliceEnded() {}
};

// Where a move goes and where it keeps its journal.
struct MovePlan {
    std::string folder;       // the folder the images leave
    std::string target;       // absolute destination
    std::string journalPath;  // empty: no journal
};

// One move of the queue's images into plan.target, run in slices by the dialog's timer. Whole
// images move, in the queue's order: an image and its sidecars move together or not at all (every
// destination name is checked first; a file failing mid-image puts the image's earlier files
// back). The first failure stops the move and keeps what already moved; cancelling between
// slices leaves the images not yet moved in place. With a journal path, the move puts a new
// journal in place at its first file and records each file there before it moves; a journal that
// cannot be written stops the move before that file; a move that moves nothing leaves the
// previous journal. The journal stays locked while the move runs.
class MoveJob {
public:
    // Milliseconds of a wrapping 32-bit tick counter.
    using Clock = std::function<uint32_t()>;
    enum class Status { Waiting, Moving, Finished, Failed, Cancelled };

    static constexpr uint32_t sliceMilliseconds = 100;
    static constexpr uint32_t minimumMilliseconds = 500;  // the dialog stays this long after "Yes"

    // itemRemoved runs after every moved item (the caller steps its progress); the queue hears of
    // the slice's end before tick returns.
    MoveJob(MovePlan plan, MoveQueue& queue, Clock clock, std::function<void()> itemRemoved = {});
    ~MoveJob();
    MoveJob(const MoveJob&) = delete;
    MoveJob& operator=(const MoveJob&) = delete;

    // "Yes": creates every folder along the target. On failure the status is Failed with
    // "Cannot create destination directory:\n%s" and nothing has moved.
    Status start();
    // One slice: moves whole images until the queue is empty or the slice ran over 100 ms.
    // Finished once the queue is empty and at least 500 ms have passed since start.
    Status tick();
    // Stops between slices; further ticks do nothing.
    void cancel();

    Status status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    int32_t movedImages() const { return movedImages_; }
    // Things the user should know of a move that went on: a file a writer changed while it was
    // copied, saved under a second name.
    const std::vector<std::string>& notes() const { return notes_; }

private:
    enum class ImageOutcome { Moved, NotMoved, PartlyMoved };
    void sliceTick();
    ImageOutcome moveImage(const std::vector<std::string>& files);
    // Puts the files of a failed image that had moved back where they came from; what cannot go
    // back is added to the error text, and stays journalled for the undo.
    bool putBack(const std::vector<std::string>& files,
                 const std::vector<std::string>& destinations, const std::vector<int32_t>& ids);
    // Journals the file's move and flushes it before the file moves; the journal is put in place
    // at the first file.
    bool recordIntent(const std::string& file, const FileIdentity& source, int32_t& id,
                      std::string& reason);
    // The move has ended: the journal stays only when something moved; its lock goes.
    void closeJournal();

    MovePlan plan_;
    MoveQueue& queue_;
    Clock clock_;
    std::function<void()> itemRemoved_;
    Status status_ = Status::Waiting;
    std::string errorText_;
    uint32_t moveStart_ = 0;
    int32_t movedImages_ = 0;
    std::unique_ptr<MoveJournalWriter> journal_;
    int32_t journalEntries_ = 0;
    std::string journalFolder_;
    std::vector<CreatedFolder> createdFolders_;
    bool anythingMoved_ = false;
    std::vector<std::string> notes_;
};

}  // namespace vistrel

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "moves/move_journal.h"

namespace vistrel {

// What the journal at a path can still bring back: the folder the images left and how many of
// them have a file in the destination. No images when there is no journal or nothing to undo.
// A journal larger than the cap is summed up from its header alone: checking each of its files
// would read and digest thousands of them, and the menu asks on the user-interface thread.
struct UndoSummary {
    std::string folder;
    int32_t images = 0;
    bool counted = true;  // false: from the header only, images unknown
    bool available() const { return images > 0 || !counted; }
};
inline constexpr int64_t maxCountedJournalBytes = int64_t(1) << 20;
UndoSummary undoSummary(const std::string& journalPath,
                        int64_t countedBytes = maxCountedJournalBytes);
// "Undo move of N image(s) from 'FOLDER'", or "Undo move from 'FOLDER'" when not counted.
std::string undoMenuText(const UndoSummary& summary);

// The undo of the last move, run in slices like the move: every file the journal shows in the
// destination moves back to the exact name it came from, with the same never-replacing move,
// image by image in move order, but only while it is the very entry the move made (device, inode,
// size, modification time): another file at that name is left and reported, and the undo goes on.
// A file whose old name is taken again stays where it is; the undo reports it and stops there,
// like a move, and a later undo goes on from it. Steps that a kill left without outcome are judged
// from the file system: a copy left unfinished is removed only when it is the entry the move
// recorded creating and the original is still whole where it was. A damaged journal moves
// nothing. Once everything is back, the folders the move created go when they are empty.
class UndoJob {
public:
    using Clock = std::function<uint32_t()>;  // milliseconds, wrapping
    enum class Status { Waiting, Moving, Finished, Failed, Cancelled };

    static constexpr uint32_t sliceMilliseconds = 100;

    // imageBack runs after each image whose files are all back, with the image file's path.
    UndoJob(std::string journalPath, Clock clock,
            std::function<void(const std::string&)> imageBack = {});
    ~UndoJob();

    // Reads the journal. Failed with a text when it cannot be read or continued; Finished at once
    // when there is nothing to undo.
    Status start();
    // Moves files back until done or the slice ran over 100 ms.
    Status tick();
    // Stops between slices; the rest stays undoable.
    void cancel();

    Status status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    const std::string& folder() const { return journal_.folder; }
    const std::string& target() const { return journal_.target; }
    // Image files back at their old names, in move order.
    const std::vector<std::string>& imagesBack() const { return imagesBack_; }
    // Files left where they are, and why ("X is not the file that was moved: left where it is").
    const std::vector<std::string>& reports() const { return reports_; }

private:
    bool undoEntry(size_t index);
    bool inDestination(size_t index);
    void finishFile(size_t index);
    void notOurs(const std::string& path);
    void removeCreatedFolders();

    std::string journalPath_;
    Clock clock_;
    std::function<void(const std::string&)> imageBack_;
    Status status_ = Status::Waiting;
    std::string errorText_;
    MoveJournal journal_;
    std::unique_ptr<MoveJournalWriter> writer_;
    size_t next_ = 0;
    std::vector<std::string> imagesBack_;
    std::vector<std::string> reports_;
};

}  // namespace vistrel

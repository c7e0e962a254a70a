#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// The journal of the last move: one line per step, each intention written and flushed to disk
// before the file moves, so that the move can be undone after a restart or a kill. Steps without
// an outcome (the program died between the two) are judged from the file system by the undo.

// $XDG_STATE_HOME/Korvane/Vistrel-last-move.journal (~/.local/state when unset, empty or relative);
// empty when there is no home folder either.
std::string defaultJournalPath();

// One file of the move.
struct JournalEntry {
    enum class Step {
        Intended,      // about to move from -> to; the outcome was not recorded
        Moved,         // at to
        Failed,        // did not move; anything at to is not this move's
        BackIntended,  // about to move back to -> from; the outcome was not recorded
        Undone,        // back at from
    };
    int32_t image = 0;  // the image it belongs to, counted from 0 in move order
    std::string from;
    std::string to;
    // Nothing was at to when this file's move was recorded (nothing at from when its move back
    // was): only then can an entry found there afterwards be a copy this move left unfinished.
    bool destinationWasFree = false;
    bool originWasFree = false;
    Step step = Step::Intended;
};

struct MoveJournal {
    std::string folder;  // the folder the images were moved out of
    std::string target;
    std::vector<JournalEntry> entries;  // in move order; an image's files are consecutive
};

// The journal as recorded; a torn last line (a kill while writing it) is ignored. None when the
// file is missing or is not a journal.
std::optional<MoveJournal> readMoveJournal(const std::string& path);

// Appends steps to a journal. Every "about to" step reaches the disk before the call returns.
class MoveJournalWriter {
public:
    // Starts the journal of a new move, replacing the previous move's.
    static std::unique_ptr<MoveJournalWriter> create(const std::string& path,
                                                     const std::string& folder,
                                                     const std::string& target,
                                                     std::string& errorText);
    // Continues an existing journal (the undo records its steps in the same file).
    static std::unique_ptr<MoveJournalWriter> reopen(const std::string& path,
                                                     std::string& errorText);
    ~MoveJournalWriter();
    MoveJournalWriter(const MoveJournalWriter&) = delete;
    MoveJournalWriter& operator=(const MoveJournalWriter&) = delete;

    // Records entry id (ids count from 0 in the order of intendMove) and flushes it.
    bool intendMove(int32_t id, int32_t image, const std::string& from, const std::string& to,
                    bool destinationWasFree, std::string& errorText);
    bool intendBack(int32_t id, bool originWasFree, std::string& errorText);
    // Outcomes: written, not waited for; a lost one is judged again from the file system.
    void moved(int32_t id);
    void failed(int32_t id);
    void undone(int32_t id);

private:
    explicit MoveJournalWriter(int fd) : fd_(fd) {}
    bool append(const std::string& line, bool flush, std::string& errorText);

    int fd_;
};

}  // namespace vistrel

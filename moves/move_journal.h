#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_move.h"

namespace vistrel {

// The journal of the last move: one line per step, each intention written and flushed to disk
// before the file moves, so that the move can be undone after a restart or a kill. Steps without
// an outcome (the program died between the two) are judged from the file system by the undo, by
// the identities the journal recorded: the undo touches only entries this move made.

// $XDG_STATE_HOME/Korvane/Vistrel-last-move.journal (~/.local/state when unset, empty or relative);
// empty when there is no home folder either.
std::string defaultJournalPath();

// Larger journals are refused as invalid: reading one must stay quick, and a move stops before
// its journal would grow past this.
inline constexpr int64_t maxJournalBytes = int64_t(64) << 20;

// One file of the move. Every file keeps its name, so the journal records the name alone; the
// two folders are the journal's own.
struct JournalEntry {
    enum class Step {
        Intended,      // about to move from -> to; the outcome was not recorded
        Moved,         // at to, as made
        Failed,        // did not move, or was put back at once; anything at to is not this move's
        BackIntended,  // about to move back to -> from; the outcome was not recorded
        Undone,        // back at from
    };
    int32_t image = 0;    // the image it belongs to, counted from 0 in move order
    std::string name;     // one path component
    std::string from;     // folder/name
    std::string to;       // target/name
    FileIdentity source;  // the entry at from when the move was recorded
    // A copy across file systems created an entry at to (copy) or, moving back, at from
    // (backCopy); recorded before its first byte. Device and inode only.
    std::optional<FileIdentity> copy;
    std::optional<FileIdentity> backCopy;
    // When those copies were born, where the file system says: a reused inode is born again.
    std::optional<FileBirth> copyBorn;
    std::optional<FileBirth> backCopyBorn;
    std::optional<uint64_t> edges;     // edgeDigestAt(from) when the move was recorded
    std::optional<FileIdentity> made;  // what the move left at to
    Step step = Step::Intended;
};

// A folder the move created, removed by the undo only while it is that very folder and empty.
struct CreatedFolder {
    std::string path;  // the target or one of its parents
    FileIdentity identity;
};

struct MoveJournal {
    std::string folder;  // the folder the images were moved out of
    std::string target;
    int32_t version = 3;  // 2: the earlier format, read and continued as it is
    std::vector<CreatedFolder> createdFolders;  // outermost first
    // A journal of the earlier format only counts the folders it created, which cannot tell them
    // from folders that were there before: the undo leaves them all.
    int32_t uncertainFolders = 0;
    std::vector<JournalEntry> entries;  // in move order; an image's files are consecutive
};

// The journal as recorded; a torn last line (a kill while writing it) is ignored. None when the
// file is missing, is not a regular file or is larger than a journal can be; also none, with the
// reason in problem, when it is damaged: a step that does not parse, a name that is not a single
// path component, folders that are not absolute. Never blocks (a pipe at the path is refused).
std::optional<MoveJournal> readMoveJournal(const std::string& path, std::string* problem = nullptr);
// The journal's first prefixBytes only, parsed as a journal cut short there: its header (folder,
// target, created folders) and whatever steps fit. For a look at a journal too large to read whole.
std::optional<MoveJournal> readMoveJournalHead(const std::string& path, int64_t prefixBytes);

// Appends steps to a journal. Every "about to" step reaches the disk before the call returns. The
// writer holds an exclusive lock on its file while it lives: an undo cannot run meanwhile.
class MoveJournalWriter {
public:
    // Starts the journal of a new move under a temporary name; the previous move's journal stays
    // in place until commit.
    static std::unique_ptr<MoveJournalWriter> create(const std::string& path,
                                                     const std::string& folder,
                                                     const std::string& target,
                                                     const std::vector<CreatedFolder>& created,
                                                     std::string& errorText);
    // Continues an existing journal (the undo records its steps in the same file), reading it
    // under the lock. Fails with "A move is still running" (and busy set) while a move holds it.
    static std::unique_ptr<MoveJournalWriter> reopen(const std::string& path,
                                                     std::optional<MoveJournal>& journal,
                                                     std::string& errorText, bool* busy = nullptr);
    ~MoveJournalWriter();
    MoveJournalWriter(const MoveJournalWriter&) = delete;
    MoveJournalWriter& operator=(const MoveJournalWriter&) = delete;

    // Puts this journal in place of the previous move's, which is kept aside until settle or
    // rollback. Does nothing when already in place.
    bool commit(std::string& errorText);
    // The move moved something: the previous journal goes for good.
    void settle();
    // The move moved nothing: the previous journal comes back, this one goes.
    void rollback();

    // Records entry id (ids count from 0 in the order of intendMove) and flushes it.
    bool intendMove(int32_t id, int32_t image, const std::string& name, const FileIdentity& source,
                    std::optional<uint64_t> edges, std::string& errorText);
    bool copyStarted(int32_t id, const FileIdentity& created, std::optional<FileBirth> born,
                     std::string& errorText);
    bool intendBack(int32_t id, std::string& errorText);
    bool backCopyStarted(int32_t id, const FileIdentity& created, std::optional<FileBirth> born,
                         std::string& errorText);
    // Outcomes: written, not waited for; a lost one is judged again from the file system.
    void moved(int32_t id, const FileIdentity& made);
    void failed(int32_t id);
    void undone(int32_t id);

private:
    MoveJournalWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    std::string copyLine(char kind, int32_t id, const FileIdentity& created,
                         std::optional<FileBirth> born) const;
    bool append(const std::string& line, bool flush, std::string& errorText);

    int fd_;
    std::string path_;       // the journal's place
    std::string temporary_;  // while not in place: this file's name; after commit: the previous
    bool committed_ = true;
    bool previousAside_ = false;
    int64_t bytes_ = 0;
    int version_ = 3;  // the format of the file's lines: an earlier journal is continued in its own
};

}  // namespace vistrel

#include "moves/undo_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "platform/file_move.h"

namespace vistrel {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool sameNode(const std::string& path, const FileIdentity& identity) {
    FileIdentity now;
    return identityAt(path, now) && now.device == identity.device && now.inode == identity.inode;
}

// The content of the file at path is still that of the file the move recorded, as far as the
// digest of its edges tells (an earlier journal has none).
bool sameEdges(const std::string& path, const JournalEntry& entry) {
    return !entry.edges || edgeDigestAt(path) == entry.edges;
}

// An unfinished copy this move or its undo began, beyond doubt: the recorded node, born when it
// was (where the file system keeps that), holding nothing but a beginning of the whole file. A
// file saved later under a reused inode fails one of these, and removing one that passes them all
// loses no byte.
bool isOwnUnfinishedCopy(const std::string& path, const FileIdentity& recorded,
                         const std::optional<FileBirth>& born, const std::string& whole) {
    if (!sameNode(path, recorded)) return false;
    if (born && birthAt(path) != born) return false;
    return isBeginningOf(path, whole);
}

// What the move left at the destination, as far as the journal knows it.
const FileIdentity& expectedAtDestination(const JournalEntry& entry) {
    return entry.made ? *entry.made : entry.source;
}

bool inDestinationNow(const JournalEntry& entry) {
    using Step = JournalEntry::Step;
    switch (entry.step) {
        case Step::Moved:
        case Step::BackIntended:
            return isSameEntry(entry.to, expectedAtDestination(entry)) &&
                   sameEdges(entry.to, entry);
        case Step::Intended:
            if (exists(entry.from)) return false;
            return entry.copy ? sameNode(entry.to, *entry.copy)
                              : isSameEntry(entry.to, entry.source);
        case Step::Failed:
        case Step::Undone:
            return false;
    }
    return false;
}

}  // namespace

UndoSummary undoSummary(const std::string& journalPath, int64_t countedBytes) {
    UndoSummary summary;
    struct stat st;
    if (stat(journalPath.c_str(), &st) == 0 && st.st_size > countedBytes) {
        // The header's few lines are all that is read; the undo itself checks every file.
        const std::optional<MoveJournal> head = readMoveJournalHead(journalPath, 64 * 1024);
        if (!head) return summary;
        summary.folder = head->folder;
        summary.counted = false;
        return summary;
    }
    const std::optional<MoveJournal> journal = readMoveJournal(journalPath);
    if (!journal) return summary;
    summary.folder = journal->folder;
    std::set<int32_t> images;
    for (const JournalEntry& entry : journal->entries) {
        if (inDestinationNow(entry)) images.insert(entry.image);
    }
    summary.images = static_cast<int32_t>(images.size());
    return summary;
}

std::string undoMenuText(const UndoSummary& summary) {
    if (!summary.counted) return "Undo move from '" + summary.folder + "'";
    if (summary.images == 0) return "Undo move";
    return "Undo move of " + std::to_string(summary.images) + " image(s) from '" + summary.folder +
           "'";
}

UndoJob::UndoJob(std::string journalPath, Clock clock,
                 std::function<void(const std::string&)> imageBack)
    : journalPath_(std::move(journalPath)),
      clock_(std::move(clock)),
      imageBack_(std::move(imageBack)) {}

UndoJob::~UndoJob() = default;

UndoJob::Status UndoJob::start() {
    if (status_ != Status::Waiting) return status_;
    struct stat st;
    if (lstat(journalPath_.c_str(), &st) != 0) {
        status_ = Status::Finished;  // no move to undo
        return status_;
    }
    std::optional<MoveJournal> journal;
    bool busy = false;
    writer_ = MoveJournalWriter::reopen(journalPath_, journal, errorText_, &busy);
    if (!writer_) {
        if (!busy) errorText_ = "Cannot undo the move:\n" + errorText_;
        status_ = Status::Failed;
        return status_;
    }
    journal_ = std::move(*journal);
    status_ = Status::Moving;
    return status_;
}

UndoJob::Status UndoJob::tick() {
    if (status_ != Status::Moving) return status_;
    const uint32_t sliceStart = clock_();
    while (next_ < journal_.entries.size()) {
        if (!undoEntry(next_)) {
            status_ = Status::Failed;
            writer_.reset();
            return status_;
        }
        ++next_;
        if (static_cast<uint32_t>(clock_() - sliceStart) > sliceMilliseconds) return status_;
    }
    removeCreatedFolders();
    writer_.reset();
    status_ = Status::Finished;
    return status_;
}

void UndoJob::cancel() {
    if (status_ == Status::Waiting || status_ == Status::Moving) status_ = Status::Cancelled;
    writer_.reset();
}

void UndoJob::notOurs(const std::string& path) {
    reports_.push_back(path + " is not the file that was moved: left where it is");
}

// The folders the move created, innermost first, each only while it is the very folder made and
// nothing is left in it.
void UndoJob::removeCreatedFolders() {
    const auto& created = journal_.createdFolders;
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        if (!isSameEntry(it->path, it->identity) || rmdir(it->path.c_str()) != 0) return;
    }
    if (journal_.uncertainFolders > 0 && exists(journal_.target)) {
        reports_.push_back(journal_.target +
                           " was left in place: the journal, written by an earlier version, does "
                           "not say which folders the move created");
    }
}

// Settles a step that has no recorded outcome and tells whether the entry's file waits in the
// destination to move back.
bool UndoJob::inDestination(size_t index) {
    using Step = JournalEntry::Step;
    JournalEntry& entry = journal_.entries[index];
    const auto id = static_cast<int32_t>(index);
    const auto settleFailed = [&] {
        writer_->failed(id);
        entry.step = Step::Failed;
        return false;
    };
    const auto settleMoved = [&] {
        FileIdentity made;
        identityAt(entry.to, made);
        entry.made = made;
        writer_->moved(id, made);
        entry.step = Step::Moved;
        return true;
    };
    switch (entry.step) {
        case Step::Failed:
        case Step::Undone:
            return false;
        case Step::Moved:
            if (!exists(entry.to)) return false;
            if (isSameEntry(entry.to, expectedAtDestination(entry)) && sameEdges(entry.to, entry))
                return true;
            notOurs(entry.to);
            return false;
        case Step::Intended: {
            const bool atOrigin = exists(entry.from);
            const bool atDestination = exists(entry.to);
            if (!atDestination) return settleFailed();
            const bool originWhole = atOrigin && sameNode(entry.from, entry.source);
            if (entry.copy) {
                if (!sameNode(entry.to, *entry.copy)) {
                    notOurs(entry.to);
                    return settleFailed();
                }
                // The copy this move began; the source was removed only after it was complete,
                // with the source's size and time.
                if (!atOrigin) {
                    FileIdentity complete = entry.source;
                    complete.device = entry.copy->device;
                    complete.inode = entry.copy->inode;
                    if (isSameEntry(entry.to, complete) && sameEdges(entry.to, entry) &&
                        (!entry.copyBorn || birthAt(entry.to) == entry.copyBorn))
                        return settleMoved();
                    notOurs(entry.to);
                    return settleFailed();
                }
                // Killed while copying: the original is whole where it was.
                if (originWhole) {
                    if (isOwnUnfinishedCopy(entry.to, *entry.copy, entry.copyBorn, entry.from))
                        unlink(entry.to.c_str());
                    else
                        notOurs(entry.to);
                } else {
                    reports_.push_back(entry.to + " is a copy of " + entry.from +
                                       ", which was replaced since: left where it is");
                }
                return settleFailed();
            }
            // The name was free when the move began: whatever holds it now and is not the file
            // (another program's, or a copy killed before the journal had it) is left and said.
            if (!isSameEntry(entry.to, entry.source) || !sameEdges(entry.to, entry)) {
                notOurs(entry.to);
                return settleFailed();
            }
            // The same file under both names: a second name made by the link route.
            if (originWhole) {
                unlink(entry.to.c_str());
                return settleFailed();
            }
            return settleMoved();
        }
        case Step::BackIntended: {
            const bool atOrigin = exists(entry.from);
            const bool atDestination = exists(entry.to);
            const FileIdentity& expected = expectedAtDestination(entry);
            const bool ours =
                atDestination && isSameEntry(entry.to, expected) && sameEdges(entry.to, entry);
            if (atOrigin && !atDestination) {
                writer_->undone(id);
                entry.step = Step::Undone;
                finishFile(index);
                return false;
            }
            if (atOrigin && ours) {
                // A copy back left unfinished, or the same file under both names.
                if ((entry.backCopy && sameNode(entry.from, *entry.backCopy)) ||
                    sameNode(entry.from, expected)) {
                    if (sameNode(entry.from, expected)) {
                        unlink(entry.to.c_str());
                        writer_->undone(id);
                        entry.step = Step::Undone;
                        finishFile(index);
                        return false;
                    }
                    if (!isOwnUnfinishedCopy(entry.from, *entry.backCopy, entry.backCopyBorn,
                                             entry.to)) {
                        notOurs(entry.from);
                        return false;
                    }
                    unlink(entry.from.c_str());
                }
                return true;
            }
            if (atDestination && !ours) notOurs(entry.to);
            return ours;
        }
    }
    return false;
}

bool UndoJob::undoEntry(size_t index) {
    if (!inDestination(index)) return true;
    JournalEntry& entry = journal_.entries[index];
    const auto id = static_cast<int32_t>(index);
    std::string reason;
    if (!writer_->intendBack(id, reason)) {
        errorText_ = "Cannot move " + entry.to + " back:\n" + reason;
        return false;
    }
    entry.step = JournalEntry::Step::BackIntended;
    std::string journalReason;
    MoveDetails details;
    details.copyStarted = [&](const FileIdentity& created) {
        return writer_->backCopyStarted(id, created, birthAt(entry.from), journalReason);
    };
    if (!moveNoReplace(entry.to, entry.from, reason, details)) {
        errorText_ = "Cannot move " + entry.to + " back to " + entry.from + ":\n" +
                     (reason.empty() ? journalReason : reason);
        return false;
    }
    writer_->undone(id);
    entry.step = JournalEntry::Step::Undone;
    finishFile(index);
    return true;
}

// The first file of an image is the image file: once it is back, the image is.
void UndoJob::finishFile(size_t index) {
    if (index > 0 && journal_.entries[index - 1].image == journal_.entries[index].image) return;
    imagesBack_.push_back(journal_.entries[index].from);
    if (imageBack_) imageBack_(imagesBack_.back());
}

}  // namespace vistrel

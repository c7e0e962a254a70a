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

bool readFull(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Whether copy holds nothing but a beginning of original (all of it included): what a copy across
// file systems leaves when it is killed. Removing such an entry loses no byte.
bool isUnfinishedCopy(const std::string& copy, const std::string& original) {
    struct stat c, o;
    if (lstat(copy.c_str(), &c) != 0 || lstat(original.c_str(), &o) != 0) return false;
    if (S_ISLNK(c.st_mode) && S_ISLNK(o.st_mode)) {
        std::vector<char> a(static_cast<size_t>(c.st_size) + 1),
            b(static_cast<size_t>(o.st_size) + 1);
        const ssize_t na = readlink(copy.c_str(), a.data(), a.size());
        const ssize_t nb = readlink(original.c_str(), b.data(), b.size());
        return na >= 0 && na == nb && std::equal(a.begin(), a.begin() + na, b.begin());
    }
    if (!S_ISREG(c.st_mode) || !S_ISREG(o.st_mode) || c.st_size > o.st_size) return false;
    if (c.st_dev == o.st_dev && c.st_ino == o.st_ino) return false;  // one file, two names
    const int fc = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fo = open(original.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool prefix = fc >= 0 && fo >= 0;
    std::vector<char> a(1 << 16), b(1 << 16);
    for (off_t left = c.st_size; prefix && left > 0;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(a.size())));
        prefix = readFull(fc, a.data(), n) && readFull(fo, b.data(), n) &&
                 std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
        left -= static_cast<off_t>(n);
    }
    // Nothing may have been added to the copy while it was compared.
    struct stat after;
    prefix = prefix && fstat(fc, &after) == 0 && after.st_size == c.st_size;
    if (fc >= 0) close(fc);
    if (fo >= 0) close(fo);
    return prefix;
}

bool inDestinationNow(const JournalEntry& entry) {
    using Step = JournalEntry::Step;
    switch (entry.step) {
        case Step::Moved:
        case Step::BackIntended:
            return exists(entry.to);
        case Step::Intended:
            return entry.destinationWasFree && !exists(entry.from) && exists(entry.to);
        case Step::Failed:
        case Step::Undone:
            return false;
    }
    return false;
}

}  // namespace

UndoSummary undoSummary(const std::string& journalPath) {
    UndoSummary summary;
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
    std::optional<MoveJournal> journal = readMoveJournal(journalPath_);
    if (!journal) {
        status_ = Status::Finished;  // no move to undo
        return status_;
    }
    journal_ = std::move(*journal);
    writer_ = MoveJournalWriter::reopen(journalPath_, errorText_);
    if (!writer_) {
        errorText_ = "Cannot undo the move:\n" + errorText_;
        status_ = Status::Failed;
        return status_;
    }
    status_ = Status::Moving;
    return status_;
}

UndoJob::Status UndoJob::tick() {
    if (status_ != Status::Moving) return status_;
    const uint32_t sliceStart = clock_();
    while (next_ < journal_.entries.size()) {
        if (!undoEntry(next_)) {
            status_ = Status::Failed;
            return status_;
        }
        ++next_;
        if (static_cast<uint32_t>(clock_() - sliceStart) > sliceMilliseconds) return status_;
    }
    status_ = Status::Finished;
    return status_;
}

void UndoJob::cancel() {
    if (status_ == Status::Waiting || status_ == Status::Moving) status_ = Status::Cancelled;
}

// Settles a step that has no recorded outcome and tells whether the entry's file waits in the
// destination to move back.
bool UndoJob::inDestination(size_t index) {
    using Step = JournalEntry::Step;
    JournalEntry& entry = journal_.entries[index];
    const auto id = static_cast<int32_t>(index);
    switch (entry.step) {
        case Step::Failed:
        case Step::Undone:
            return false;
        case Step::Moved:
            return exists(entry.to);
        case Step::Intended: {
            const bool atOrigin = exists(entry.from);
            const bool atDestination = exists(entry.to);
            // A taken name refuses the move, so what is there then is not this move's.
            if (!atOrigin && atDestination && entry.destinationWasFree) {
                writer_->moved(id);
                entry.step = Step::Moved;
                return true;
            }
            // Killed while copying across file systems: the original is whole where it was.
            if (atOrigin && atDestination && entry.destinationWasFree &&
                isUnfinishedCopy(entry.to, entry.from)) {
                unlink(entry.to.c_str());
            }
            writer_->failed(id);
            entry.step = Step::Failed;
            return false;
        }
        case Step::BackIntended: {
            const bool atOrigin = exists(entry.from);
            const bool atDestination = exists(entry.to);
            if (atOrigin && !atDestination) {
                writer_->undone(id);
                entry.step = Step::Undone;
                finishFile(index);
                return false;
            }
            if (atOrigin && atDestination && entry.originWasFree &&
                isUnfinishedCopy(entry.from, entry.to)) {
                unlink(entry.from.c_str());
            }
            return atDestination;
        }
    }
    return false;
}

bool UndoJob::undoEntry(size_t index) {
    if (!inDestination(index)) return true;
    JournalEntry& entry = journal_.entries[index];
    const auto id = static_cast<int32_t>(index);
    std::string reason;
    if (!writer_->intendBack(id, !exists(entry.from), reason)) {
        errorText_ = "Cannot move " + entry.to + " back:\n" + reason;
        return false;
    }
    entry.step = JournalEntry::Step::BackIntended;
    if (!moveNoReplace(entry.to, entry.from, reason)) {
        errorText_ = "Cannot move " + entry.to + " back to " + entry.from + ":\n" + reason;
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

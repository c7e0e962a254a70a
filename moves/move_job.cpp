/*
 * Moves images, each with its accompanying files, into a target folder in short slices and keeps
 * an undo journal along the way. start makes the folder, then tick is called repeatedly: each
 * slice takes one image's files at a time from the queue and hands them to moveImage. For each
 * file an intent is committed to the journal before the file is touched, and the outcome is noted
 * after. If one file of an image fails, putBack returns those already moved, and the job ends as
 * failed. Finishing, failing, cancelling and destruction all go through closeJournal.
 */
#include "moves/move_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/directory.h"
#include "platform/error_text.h"
#include "platform/file_move.h"
#include "platform/full_path.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

// Pads to at least four digits: 7 gives "0007", while 12345 keeps all five.
std::string formatNumbered(const std::string& folder, int32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04i", number);
    return folder + "/" + digits;
}

// The absolute folder of a file, as the journal records it.
std::string folderOf(const std::string& file) {
    // Cuts the name off the end: "a/b.jpg" leaves "a/", and a bare "b.jpg" leaves nothing, which
    // stands for the current folder below. If no full path can be made, the text is returned as it
    // is.
    std::string folder(file.substr(0, file.size() - fileNameOf(file).size()));
    std::string absolute, ignored;
    return fullPath(folder.empty() ? "." : folder, absolute, ignored) ? absolute : folder;
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A file where the destination folder should be: creating it would only say "File exists".
bool isFileNotFolder(const std::string& path, const std::string& shownName, std::string& message) {
    // A path that does not exist is no obstacle, since the folder can still be made.
    if (!pathExists(path) || isDirectory(path)) return false;
    message = "'" + shownName + "' is a file, not a folder";
    return true;
}

}  // namespace

// On success target is a full path, but the folder need not exist yet; MoveJob::start makes it.
bool resolveTarget(const std::string& targetText, std::string& target, std::string& message) {
    if (isBlank(targetText)) {
        message = "No target folder is set. Type a folder name into the target field.";
        return false;
    }
    std::string reason;
    if (!fullPath(targetText, target, reason)) {
        message = "Cannot use the target folder '" + targetText + "':\n" + reason;
        return false;
    }
    return !isFileNotFolder(target, targetText, message);
}

// Takes the first gap and not the number after the highest: with 0001 and 0003 present it returns
// 0002. Nothing is created, so the name is free only as of the check.
std::string nextNumberedFolder(const std::string& folder) {
    for (int32_t number = 1;; ++number) {
        std::string candidate = canonicalizePath(formatNumbered(folder, number));
        if (!pathExists(candidate)) return candidate;
    }
}

std::string moveQuestionText(int32_t imageCount, int32_t sidecarCount, const std::string& target) {
    const std::string sidecars =
        sidecarCount > 0 ? " and " + std::to_string(sidecarCount) + " sidecar file(s)" : "";
    return "Are you sure you want to move " + std::to_string(imageCount) + " image(s)" + sidecars +
           " into '" + target + "'?";
}

MoveJob::MoveJob(MovePlan plan, MoveQueue& queue, Clock clock, std::function<void()> itemRemoved)
    : plan_(std::move(plan)),
      queue_(queue),
      clock_(std::move(clock)),
      itemRemoved_(std::move(itemRemoved)) {}

// A job dropped halfway still settles or rolls back its journal.
MoveJob::~MoveJob() {
    closeJournal();
}

// Works once, from Waiting; any later call just returns the current status. The folder is made
// before Moving is set, so tick does nothing after a failure here.
MoveJob::Status MoveJob::start() {
    if (status_ != Status::Waiting) return status_;
    std::string reason;
    std::vector<std::string> made;
    if (isFileNotFolder(plan_.target, std::string(fileNameOf(plan_.target)), errorText_)) {
        status_ = Status::Failed;
        return status_;
    }
    if (!createDirectoryPath(plan_.target, reason, &made)) {
        errorText_ = "Cannot create destination directory:\n" + reason;
        status_ = Status::Failed;
        return status_;
    }
    // Named and identified as the journal keeps them, so that the undo removes only these.
    for (const std::string& folder : made) {
        CreatedFolder created;
        std::string ignored;
        // A folder that cannot be identified is left off the list and the move goes on; the undo
        // then does not know it as created by this job.
        if (!fullPath(folder, created.path, ignored) || !identityAt(created.path, created.identity))
            continue;
        createdFolders_.push_back(std::move(created));
    }
    moveStart_ = clock_();
    status_ = Status::Moving;
    return status_;
}

MoveJob::Status MoveJob::tick() {
    if (status_ != Status::Moving) return status_;
    sliceTick();
    // Called once for each slice that ran, also when the slice failed.
    queue_.sliceEnded();
    return status_;
}

// The time is tested only after an image, so a slice moves at least one image if there is one, and
// an image is never split between slices.
void MoveJob::sliceTick() {
    const uint32_t sliceStart = clock_();
    for (;;) {
        const std::vector<std::string> files = queue_.nextFiles();
        if (files.empty()) break;
        const ImageOutcome outcome = moveImage(files);
        if (outcome != ImageOutcome::NotMoved) {
            // An image partly moved leaves the folder too: its grid item must not stay marked.
            anythingMoved_ = true;
            queue_.imageMoved();
            ++movedImages_;
            if (itemRemoved_) itemRemoved_();
        }
        // PartlyMoved passes through both blocks: the image is counted and reported as gone, and
        // then the job fails.
        if (outcome != ImageOutcome::Moved) {
            status_ = Status::Failed;
            closeJournal();
            return;
        }
        if (journal_) journal_->settle();
        // Unsigned differences stay right across the counter's wrap.
        if (static_cast<uint32_t>(clock_() - sliceStart) > sliceMilliseconds) return;
    }
    // An empty queue does not finish the job at once; it stays Moving through further ticks until
    // the minimum time since start has passed. Across a wrap, a start of 4294967290 and a reading
    // of 10 give 16.
    if (static_cast<uint32_t>(clock_() - moveStart_) >= minimumMilliseconds) {
        status_ = Status::Finished;
        closeJournal();
    }
}

// Images already moved stay moved. A finished or failed job keeps its status, and its journal is
// closed already.
void MoveJob::cancel() {
    if (status_ == Status::Waiting || status_ == Status::Moving) status_ = Status::Cancelled;
    closeJournal();
}

void MoveJob::closeJournal() {
    if (!journal_) return;
    // sliceTick must set this flag before it closes the journal: a partly moved first image would
    // otherwise have its journal rolled back while files still lie in the target.
    if (anythingMoved_) {
        journal_->settle();
    } else {
        journal_->rollback();
    }
    journal_.reset();
}

MoveJob::ImageOutcome MoveJob::moveImage(const std::vector<std::string>& files) {
    // All or nothing: a name taken for any file of the image keeps every one of them in place.
    std::vector<std::string> destinations;
    for (const std::string& file : files) {
        destinations.push_back(joinPath(plan_.target, fileNameOf(file)));
        if (pathExists(destinations.back())) {
            // Named as the user sees it: the target folder and the file in the way.
            errorText_ = "Cannot move " + file + ":\n'" + std::string(fileNameOf(plan_.target)) +
                         "/" + std::string(fileNameOf(file)) + "' is already there";
            return ImageOutcome::NotMoved;
        }
    }
    // The loop leaves at the first failure, so ids[i] always belongs to files[i]. Without a
    // journal the ids are -1, but they are still added because their number tells putBack how many
    // files to return.
    std::vector<int32_t> ids;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        std::string reason;
        FileIdentity source;
        // Taken before the move, because the intent records which file was meant and not just its
        // name.
        if (!identityAt(file, source)) {
            errorText_ = "Cannot move " + file + ":\n" + systemErrorText();
        } else {
            int32_t id = -1;
            if (!recordIntent(file, source, id, reason)) {
                errorText_ = reason;
            } else {
                // Kept apart from reason so that the two causes can be told apart: when the move
                // fails with an empty reason, the text the journal gave is shown instead.
                std::string journalReason;
                MoveDetails details;
                if (journal_) {
                    details.copyStarted = [&](const FileIdentity& created) {
                        return journal_->copyStarted(id, created, birthAt(destinations[i]),
                                                     journalReason);
                    };
                }
                const bool moved = moveNoReplace(file, destinations[i], reason, details);
                if (moved) {
                    if (journal_) journal_->moved(id, details.made);
                    // Not a failure: the file counts as moved and the user gets a note with the
                    // place of the newer content.
                    if (!details.changedCopy.empty()) {
                        notes_.push_back(file +
                                         " was changed by another program while it was "
                                         "being moved: the newer content was saved as " +
                                         details.changedCopy + ".");
                    }
                    ids.push_back(id);
                    continue;
                }
                if (journal_) journal_->failed(id);
                errorText_ =
                    reason.empty() ? journalReason : "Cannot move " + file + ":\n" + reason;
            }
        }
        // If the third of three files fails, ids holds two entries and both are put back. If the
        // first fails, there is nothing to return.
        if (ids.empty()) return ImageOutcome::NotMoved;
        return putBack(files, destinations, ids) ? ImageOutcome::NotMoved
                                                 : ImageOutcome::PartlyMoved;
    }
    return ImageOutcome::Moved;
}

bool MoveJob::putBack(const std::vector<std::string>& files,
                      const std::vector<std::string>& destinations,
                      const std::vector<int32_t>& ids) {
    std::vector<std::string> stayed;
    // Goes backwards, last moved first. The test compares before it decrements, so the unsigned
    // index ends after 0 without wrapping into the body.
    for (size_t i = ids.size(); i-- > 0;) {
        std::string reason;
        MoveDetails details;
        if (journal_) {
            // A file whose way back cannot be journaled is not moved, so the journal does not fall
            // behind the disk.
            if (!journal_->intendBack(ids[i], reason)) {
                stayed.push_back(destinations[i]);
                continue;
            }
            details.copyStarted = [&](const FileIdentity& created) {
                return journal_->backCopyStarted(ids[i], created, birthAt(files[i]), reason);
            };
        }
        if (moveNoReplace(destinations[i], files[i], reason, details)) {
            if (journal_) journal_->undone(ids[i]);
        } else {
            stayed.push_back(destinations[i]);
        }
    }
    if (stayed.empty()) return true;
    // Appended, because errorText_ already holds why the move failed. The list was collected
    // backwards, so it is walked in reverse to show the files in their usual order.
    errorText_ +=
        "\nThese files of the image could not be put back and stay moved (the undo "
        "brings them back):";
    for (auto it = stayed.rbegin(); it != stayed.rend(); ++it) errorText_ += "\n" + *it;
    return false;
}

bool MoveJob::recordIntent(const std::string& file, const FileIdentity& source, int32_t& id,
                           std::string& reason) {
    // With no journal path, moves go ahead unrecorded and id keeps the caller's -1.
    if (plan_.journalPath.empty()) return true;
    if (!journal_) {
        // Entries without an open journal mean it was closed earlier; creating one now would start
        // again at the same path.
        if (journalEntries_ > 0) {
            reason = "The undo journal was closed.";
            return false;
        }
        std::string target;
        if (!fullPath(plan_.target, target, reason)) return false;
        // The first file fixes the folder for the whole journal, which is why the journal is
        // created here and not in start.
        journalFolder_ = folderOf(file);
        journal_ = MoveJournalWriter::create(plan_.journalPath, journalFolder_, target,
                                             createdFolders_, reason);
        if (!journal_) return false;
    }
    // The journal names files by name within its two folders.
    if (folderOf(file) != journalFolder_) {
        reason = "Cannot move " + file + ":\nIt is not in the folder of the other images.";
        return false;
    }
    // Both steps must succeed before the caller may move the file. movedImages_ rises only after a
    // whole image, so its files share one number: two files of the image numbered 2 may become
    // entries 4 and 5.
    if (!journal_->intendMove(journalEntries_, movedImages_, std::string(fileNameOf(file)), source,
                              edgeDigestAt(file), reason) ||
        !journal_->commit(reason)) {
        return false;
    }
    // The entry number goes up only after the commit, and later calls such as moved, failed and
    // undone name the entry by it.
    id = journalEntries_++;
    return true;
}

}  // namespace vistrel

#include "moves/move_job.h"

#include <cstdio>
#include <vector>

#include "platform/directory.h"
#include "platform/file_move.h"
#include "platform/full_path.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

std::string formatNumbered(const std::string& folder, int32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04i", number);
    return folder + "/" + digits;
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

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
    return true;
}

std::string nextNumberedFolder(const std::string& folder) {
    for (int32_t number = 1;; ++number) {
        std::string candidate = canonicalizePath(formatNumbered(folder, number));
        if (!pathExists(candidate)) return candidate;
    }
}

std::string moveQuestionText(int32_t imageCount, const std::string& target) {
    return "Are you sure you want to move " + std::to_string(imageCount) + " images(s) into '" +
           target + "'?";
}

MoveJob::MoveJob(MovePlan plan, MoveQueue& queue, Clock clock, std::function<void()> itemRemoved)
    : plan_(std::move(plan)),
      queue_(queue),
      clock_(std::move(clock)),
      itemRemoved_(std::move(itemRemoved)) {}

MoveJob::Status MoveJob::start() {
    if (status_ != Status::Waiting) return status_;
    std::string reason;
    if (!createDirectoryPath(plan_.target, reason)) {
        errorText_ = "Cannot create destination directory:\n" + reason;
        status_ = Status::Failed;
        return status_;
    }
    moveStart_ = clock_();
    status_ = Status::Moving;
    return status_;
}

MoveJob::Status MoveJob::tick() {
    if (status_ != Status::Moving) return status_;
    const uint32_t sliceStart = clock_();
    for (;;) {
        const std::vector<std::string> files = queue_.nextFiles();
        if (files.empty()) break;
        if (!moveImage(files)) {
            status_ = Status::Failed;
            return status_;
        }
        queue_.imageMoved();
        ++movedImages_;
        if (itemRemoved_) itemRemoved_();
        // Unsigned differences stay right across the counter's wrap.
        if (static_cast<uint32_t>(clock_() - sliceStart) > sliceMilliseconds) return status_;
    }
    if (static_cast<uint32_t>(clock_() - moveStart_) >= minimumMilliseconds)
        status_ = Status::Finished;
    return status_;
}

void MoveJob::cancel() {
    if (status_ == Status::Waiting || status_ == Status::Moving) status_ = Status::Cancelled;
}

bool MoveJob::moveImage(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::string destination = joinPath(plan_.target, fileNameOf(file));
        std::string reason;
        if (!recordIntent(file, destination, reason)) {
            errorText_ = "Cannot move " + file + ":\n" + reason;
            return false;
        }
        const bool moved = moveNoReplace(file, destination, reason);
        if (journal_) {
            if (moved) {
                journal_->moved(journalEntries_ - 1);
            } else {
                journal_->failed(journalEntries_ - 1);
            }
        }
        if (!moved) {
            errorText_ = "Cannot move " + file + ":\n" + reason;
            return false;
        }
    }
    return true;
}

bool MoveJob::recordIntent(const std::string& file, const std::string& destination,
                           std::string& reason) {
    if (plan_.journalPath.empty()) return true;
    if (!journal_) {
        journal_ = MoveJournalWriter::create(plan_.journalPath, plan_.folder, plan_.target, reason);
        if (!journal_) return false;
    }
    if (!journal_->intendMove(journalEntries_, movedImages_, file, destination,
                              !pathExists(destination), reason)) {
        return false;
    }
    ++journalEntries_;
    return true;
}

}  // namespace vistrel

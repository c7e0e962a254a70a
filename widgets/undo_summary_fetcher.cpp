#include "widgets/undo_summary_fetcher.h"

namespace vistrel {

UndoSummaryFetcher::UndoSummaryFetcher(std::function<void(const UndoSummary&)> arrived,
                                       QObject* parent)
    : QObject(parent), arrived_(std::move(arrived)) {}

UndoSummaryFetcher::~UndoSummaryFetcher() {
    // The queued call the worker may have posted dies with this object, undelivered.
    if (worker_.joinable()) worker_.join();
}

void UndoSummaryFetcher::request(const std::string& journalPath) {
    if (worker_.joinable()) {
        waiting_ = journalPath;
        return;
    }
    start(journalPath);
}

void UndoSummaryFetcher::start(const std::string& journalPath) {
    worker_ = std::thread([this, path = journalPath] {
        const UndoSummary summary = path.empty() ? UndoSummary{} : undoSummary(path);
        QMetaObject::invokeMethod(
            this, [this, summary] { finished(summary); }, Qt::QueuedConnection);
    });
}

void UndoSummaryFetcher::finished(const UndoSummary& summary) {
    // Posted as the worker's last act: the join waits for its return at most.
    worker_.join();
    if (waiting_) {
        // Asked again meanwhile (a move ended, the menu opened): this one may be stale.
        const std::string path = std::move(*waiting_);
        waiting_.reset();
        start(path);
        return;
    }
    last_ = summary;
    if (arrived_) arrived_(summary);
}

}  // namespace vistrel

#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "moves/undo_move.h"

namespace vistrel {

// Sums up the last move's journal on a thread of its own: a large journal never holds up the
// window. The summary comes back to the owner's thread through a queued call; while one is being
// made, a newer request waits for it and the older result is dropped. The thread is given a copy
// of the path and shares nothing with the window.
class UndoSummaryFetcher : public QObject {
    Q_OBJECT
public:
    // arrived runs on the owner's thread with each fresh summary.
    UndoSummaryFetcher(std::function<void(const UndoSummary&)> arrived, QObject* parent);
    // Waits for a summary being made; its result is never delivered.
    ~UndoSummaryFetcher() override;

    // Sums up the journal at journalPath (none when empty).
    void request(const std::string& journalPath);
    // The newest summary delivered.
    const UndoSummary& last() const { return last_; }
    bool busy() const { return worker_.joinable(); }

private:
    void start(const std::string& journalPath);
    void finished(const UndoSummary& summary);

    std::function<void(const UndoSummary&)> arrived_;
    std::thread worker_;
    std::optional<std::string> waiting_;  // a request made while the worker ran
    UndoSummary last_;
};

}  // namespace vistrel

#pragma once

#include <atomic>

namespace vistrel {

// A decode running on this thread gives up, failing with decodeCancelledText, once the flag of the
// innermost scope around it is set. The loader sets it when it stops, so no file, however slow to
// decode, holds up its destruction. The decoders that can take long check it between scans and
// rows; outside any scope nothing is cancelled.
class DecodeCancelScope {
public:
    explicit DecodeCancelScope(const std::atomic<bool>& cancelled);
    ~DecodeCancelScope();
    DecodeCancelScope(const DecodeCancelScope&) = delete;
    DecodeCancelScope& operator=(const DecodeCancelScope&) = delete;

private:
    const std::atomic<bool>* outer_;
};

bool decodeCancelled();

inline constexpr const char* decodeCancelledText = "The decoding was cancelled";

}  // namespace vistrel

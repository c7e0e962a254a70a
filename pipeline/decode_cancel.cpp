#include "pipeline/decode_cancel.h"

namespace vistrel {

namespace {

// The decoders' signatures stay free of it: only the thread that runs a decode reads it.
thread_local const std::atomic<bool>* currentFlag = nullptr;

}  // namespace

DecodeCancelScope::DecodeCancelScope(const std::atomic<bool>& cancelled) : outer_(currentFlag) {
    currentFlag = &cancelled;
}

DecodeCancelScope::~DecodeCancelScope() {
    currentFlag = outer_;
}

bool decodeCancelled() {
    return currentFlag && currentFlag->load(std::memory_order_relaxed);
}

}  // namespace vistrel

/*
 * Reads the monotonic clock in milliseconds and keeps the low 32 bits.
 */
#include "widgets/tick_count.h"

#include <chrono>

namespace vistrel {

uint32_t tickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace vistrel

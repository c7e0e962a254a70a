/*
 * Sorts indices, not the times themselves; they start ascending and the sort is stable, so equal
 * times keep the input order.
 */
#include "metadata/capture_order.h"

#include <algorithm>
#include <numeric>

namespace vistrel {

std::vector<int32_t> captureOrder(const std::vector<CaptureTime>& times) {
    std::vector<int32_t> order(times.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return capturedBefore(times[size_t(a)], times[size_t(b)]);
    });
    return order;
}

}  // namespace vistrel

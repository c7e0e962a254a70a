/*
 * Counts the calling thread's affinity mask, so limits set on the process count; an unreadable
 * mask gives 1.
 */
#include "platform/processor_count.h"

#include <sched.h>

namespace vistrel {

int32_t processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int32_t count = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count < 1) count = 1;
    if (count > 64) count = 64;
    return count;
}

}  // namespace vistrel

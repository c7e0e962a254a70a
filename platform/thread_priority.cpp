#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vistrel {

void lowerThreadPriority(int steps) {
    constexpr int lowestNice = 19;
    // On Linux a thread id names just that thread: the rest of the process keeps its priority.
    const pid_t thread = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, thread, std::min(nice + steps, lowestNice));
}

}  // namespace vistrel

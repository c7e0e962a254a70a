#pragma once

#include <cstdint>

namespace vistrel {

// The processors this process may run on: at least 1, at most 64.
int32_t processorCount();

}  // namespace vistrel

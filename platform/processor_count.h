#pragma once

#include <cstdint>

// The processors this process may run on: at least 1, at most 64.
int32_t processorCount();

#pragma once

#include <cstdint>

namespace vistrel {

// Milliseconds of a wrapping 32-bit counter, like the platform's tick count: differences are
// taken unsigned, so they stay right across the wrap.
uint32_t tickCount();

}  // namespace vistrel

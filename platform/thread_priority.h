#pragma once

namespace vistrel {

// Lowers the calling thread's priority by steps nice levels, at most to the lowest; leaves it as
// it is when the system does not say what it is.
void lowerThreadPriority(int steps);

}  // namespace vistrel

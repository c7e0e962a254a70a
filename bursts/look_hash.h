#pragma once

#include <cstdint>

#include "bursts/luma_plane.h"

namespace vistrel {

// A 64-bit fingerprint of how a picture looks at a glance: the picture averaged down to 9 x 8
// areas, one bit per pair of neighbours across (is the left one darker). Frames of one scene a
// little shifted, blurred or noisier differ in a few bits; a new scene in about half. The same
// picture decoded at any size gives nearly the same bits, so a tile's picture serves.
uint64_t lookHash(const LumaPlane& luma);

// How many of the 64 bits differ.
int lookDistance(uint64_t a, uint64_t b);

}  // namespace vistrel

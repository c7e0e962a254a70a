#pragma once

#include "bursts/luma_plane.h"

namespace vistrel {

// How sharp the sharpest region of a picture is, for choosing among frames of one burst (same
// scene, same exposure); the figure means nothing across scenes. Measured at full resolution on
// a grid of square cells: each cell's squared differences between neighbouring pixels (across
// and down), the energy of the finest detail, which any blur or shake takes away first. The score
// is the energy per pixel of the best block of 2 x 2 cells, blocks overlapping by a cell: a small
// subject in focus on a smooth or blurred background beats a frame blurred all over, and a shift
// of the frame between shots finds the same region. Sensor noise adds about the same energy to
// every frame of a burst, so it shifts the scores together without reordering them.
// 0 for a picture smaller than 2 x 2 pixels.
double sharpnessScore(const LumaPlane& luma);

// The cell's side in pixels.
inline constexpr int sharpnessCellSize = 64;

}  // namespace vistrel

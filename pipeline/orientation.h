#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/decoded_image.h"
#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// How a camera stored its picture, as the orientation tag of EXIF and TIFF records it: what makes
// the stored pixels upright. 1 nothing, 2 a mirror left to right, 3 a half turn, 4 a mirror top to
// bottom, 5 a mirror about the main diagonal, 6 a quarter turn clockwise, 7 a mirror about the
// other diagonal, 8 a quarter turn counter-clockwise. Any other value counts as 1.

// The tag's value when it is 1 to 8, else 1.
int32_t validOrientation(int64_t tag);
// 5 to 8: the upright picture is the stored one's height wide.
bool turnsSides(int32_t orientation);

// The stored pixels behind an upright rectangle of the picture stored storedWidth x storedHeight.
// The rectangle must be non-empty and lie inside the upright picture.
PixelRect storedRect(int32_t orientation, int32_t storedWidth, int32_t storedHeight,
                     const PixelRect& upright);

// The stored picture made upright: 2 to 4 in place, 5 to 8 into a new block from the thread's
// cache. None, with errno = ENOMEM, when that block is refused.
std::optional<DecodedImage> uprightImage(DecodedImage stored, int32_t orientation);

// The upright rectangles, upright, taken from stored bands that hold every stored pixel behind
// them (storedRect of each, inside one band); the band image is the upright picture's size. Only
// the rectangles' own pixels are written. heldBytes is the memory the caller holds meanwhile:
// with the new block it must fit the decode budget, else none with errno = ENOMEM.
std::optional<PartialImage> uprightWindows(const ImageBands& stored, int32_t orientation,
                                           const std::vector<PixelRect>& rects, uint64_t heldBytes);

// Whether upright columns (x) or rows (y) run against the stored ones they come from.
bool mirrorsUprightX(int32_t orientation);
bool mirrorsUprightY(int32_t orientation);

// A picture decoded at 1 / reduction of its size (each side rounded up) and turned upright, as the
// tile's pixels of the uprightWidth x uprightHeight picture: where the turn mirrors, the rounded-up
// last column or row comes first.
TileImage reducedTileImage(DecodedImage upright, int32_t reduction, int32_t orientation,
                           int32_t uprightWidth, int32_t uprightHeight);

// What a tile needs of a stored picture decoded whole, upright: for the 1:1 modes only the
// rectangles that the tile copies (no second picture-sized block), for the others the whole
// picture turned. Fails with the runtime's text when memory is refused.
std::optional<TileImage> uprightTileImage(DecodedImage stored, int32_t orientation,
                                          const TileRequest& request, std::string& errorText);

}  // namespace vistrel

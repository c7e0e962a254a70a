#pragma once

#include <cstdint>
#include <vector>

#include "metadata/capture_time.h"

namespace vistrel {

// The order in which a folder's images are shown.
enum class ImageOrder : uint8_t { Name, CaptureTime };

// The indices of the images in capture order (capturedBefore), given their capture times in
// name order; images taken at the same moment keep their name order. An item carries its raw
// partner, so a raw + JPEG pair stays one place in the order.
std::vector<int32_t> captureOrder(const std::vector<CaptureTime>& times);

}  // namespace vistrel

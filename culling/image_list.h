#pragma once

#include <string>

#include "metadata/capture_order.h"

namespace vistrel {

// The report `vistrel --list` prints for the folder at path: the header line
// "name\tcaptured\trating\tlabel", then one line per image (as the grid lists them: a raw file
// beside its JPEG is no line of its own) in the order asked, each with the entry name, the EXIF
// capture time in ISO 8601 (empty when the image has none; the capture order then uses its
// modification time), the rating 0 to 5 and the label's name (empty for none). A backslash, tab,
// line feed or carriage return in a name is written as "\\", "\t", "\n" or "\r", so every image
// stays one line of four fields. Fails with "Cannot open "PATH": REASON" for a path that is not a
// folder that can be listed.
bool imageListReport(const std::string& path, ImageOrder order, std::string& report,
                     std::string& errorText);

}  // namespace vistrel

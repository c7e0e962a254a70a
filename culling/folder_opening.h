#pragma once

#include <string>

#include "culling/culling_state.h"

namespace vistrel {

// Makes path the open folder: the folder is scanned, a new loader (made with state.loaderOptions)
// gets the current cell request, and the folder becomes the current directory, so a relative move
// target resolves inside it. The marks of the folder left are stored; the new folder's images are
// marked as stored for it (nothing is marked when no marks are kept). The old loader's threads end
// before the scan: one loader at a time. True when the folder was the open one already (read again
// from scratch).
bool openFolder(CullingState& state, const std::string& path);

// The index of the open folder's image that path names (by its last component), -1 when none
// does: an image given on the command line or dropped gets the keyboard cursor.
int32_t indexOfImage(const CullingState& state, const std::string& path);

}  // namespace vistrel

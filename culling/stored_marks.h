#pragma once

#include <string>
#include <vector>

#include "culling/culling_state.h"

namespace vistrel {

// The marks of each folder kept between sessions, by file name within the folder: one file per
// folder in a folder of the user's state, named after a hash of the folder's full path. Keeping
// marks is a convenience: a store that cannot be read or written never stops the culling.

// $XDG_STATE_HOME/Korvane/Vistrel-marks (~/.local/state when unset, empty or relative); empty
// when no home folder is known.
std::string defaultMarksFolder();

// The file that keeps folder's marks under marksFolder; empty when folder has no full path.
std::string storedMarksPath(const std::string& marksFolder, const std::string& folder);

// The names stored for folder, as written. Nothing when none are stored, or when the file cannot
// be read, is not a regular file, is larger than any real folder's marks, is damaged in any way,
// or was written for another folder.
std::vector<std::string> readStoredMarks(const std::string& marksFolder, const std::string& folder);

// Replaces folder's stored names atomically (a new file renamed over the old one); no names
// removes the file. False when it could not be written; the previous file then stays.
bool writeStoredMarks(const std::string& marksFolder, const std::string& folder,
                      const std::vector<std::string>& names);

// The open folder's marks to and from state.marksFolder; nothing happens while it is empty.
// Restoring marks the listed images whose names were stored and passes over the others.
void storeMarks(const CullingState& state);
void restoreMarks(CullingState& state);

}  // namespace vistrel

#pragma once

#include <string>

class QWidget;

namespace vistrel {

// Asks for a folder with the platform's folder picker (Qt's own where the platform has none),
// starting in startFolder (the open folder; empty for the current directory). The chosen folder's
// path, or empty when cancelled.
std::string browseForFolder(QWidget* owner, const std::string& startFolder);

// A dropped folder opens itself; any other dropped path opens the folder that contains it.
std::string folderOfDroppedPath(const std::string& path);

}  // namespace vistrel

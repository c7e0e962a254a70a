#pragma once

#include <string>

class QWidget;
class MainDialog;

// Asks for a folder with the platform's folder picker (Qt's own where the platform has none).
// The chosen folder's path, or empty when cancelled.
std::string browseForFolder(QWidget* owner);

// A dropped folder opens itself; any other dropped path opens the folder that contains it.
std::string folderOfDroppedPath(const std::string& path);

// Makes path the open folder: a new loader scans it with the current tile parameters, the grid
// starts unselected at the top, and the folder becomes the current directory, so a relative move
// target resolves inside it. Opening the open folder again reloads it from scratch.
void openFolder(MainDialog& dialog, const std::string& path);

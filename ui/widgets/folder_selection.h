#pragma once

#include <string>

#include "ui/command_line.h"

class QWidget;
class MainDialog;

// Asks for a folder with the platform's folder picker (Qt's own where the platform has none),
// starting in startFolder (the open folder; empty for the current directory). The chosen folder's
// path, or empty when cancelled.
std::string browseForFolder(QWidget* owner, const std::string& startFolder);

// A dropped folder opens itself; any other dropped path opens the folder that contains it.
std::string folderOfDroppedPath(const std::string& path);

// Makes path the open folder: a new loader scans it with the current tile parameters, the grid
// starts unselected at the top, and the folder becomes the current directory, so a relative move
// target resolves inside it. Opening the open folder again reloads it from scratch; the grid's
// cursor then keeps its index, scrolled into view.
void openFolder(MainDialog& dialog, const std::string& path);

// Opens a folder the user named by path (on the command line, or typed): see folderToOpen. When it
// cannot be opened, the open folder stays and a message box gives the system's reason. True when
// the folder was opened.
bool openFolderFromUser(MainDialog& dialog, const std::string& path, FileOpens file);

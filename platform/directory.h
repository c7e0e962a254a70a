#pragma once

#include <string>
#include <vector>

namespace vistrel {

// Makes sure that every folder along path exists, creating the missing ones (mode 0777 less the
// umask). A prefix that already exists, as a folder or not, counts as done; any other failure stops
// the walk with the system's text. created, when given, gets each folder this call made itself,
// outermost first.
bool createDirectoryPath(const std::string& path, std::string& errorText,
                         std::vector<std::string>* created = nullptr);
// Whether anything, file or folder, exists under path (a dangling symbolic link counts).
bool pathExists(const std::string& path);
// Whether path names a folder (a symbolic link counts as what it points to).
bool isDirectory(const std::string& path);

}  // namespace vistrel

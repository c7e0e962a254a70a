#pragma once

#include <string>
#include <vector>

namespace vistrel {

// One entry of a folder as the listing gives it.
struct FolderEntry {
    std::string name;          // the file system's own bytes
    bool isDirectory = false;  // a symbolic link counts as what it points to
};

// Every entry of the folder but "." and "..", hidden ones included, in a stable order: names
// compared case-insensitively by code point, with ASCII and Unicode simple upper-case folding
// (valid UTF-8 is decoded, each stray byte stands for the code point of its value); names that
// compare equal so are ordered by their exact bytes. A folder that cannot be listed (missing, not
// a folder, no access) yields no entries.
std::vector<FolderEntry> listFolder(const std::string& folder);

}  // namespace vistrel

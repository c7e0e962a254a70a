#pragma once

#include <string>

// Moves or renames a file or folder from one path to another without ever replacing anything at
// the destination. On failure returns false with the system's text in errorText and leaves the
// source where it was; nothing is left behind at the destination.
//
// Within one file system the entry is renamed atomically (folders included). Across file systems a
// file is copied into a newly created destination, synced, given the source's permissions and
// modification time, and only then is the source removed; a symbolic link is recreated. A folder
// cannot move across file systems.
bool moveNoReplace(const std::string& from, const std::string& to, std::string& errorText);

// The route for file systems whose rename cannot refuse to replace: a file gets a second name
// (which never replaces) and then loses the first, or is copied where hard links are unavailable.
// A folder has no such safe way and fails with the text for renameError, the rename's own error.
bool moveByLink(const std::string& from, const std::string& to, int renameError,
                std::string& errorText);
